// What a NexStar or SynScan hand controller sends, read the way the mount reads
// it: position replies, version and model bytes (and what the firmware gates
// make of them), the replies to pass-through messages, the drain, and the
// hexadecimal reading of the raw input, in turn until the line ends.
#include <string_view>
#include <vector>

#include "drivers/mounts/NexStarProtocol.h"
#include "support/NexStarStream.h"
#include "support/NexStarText.h"
#include "support/UniqueDescriptor.h"
#include "tests/fuzz/support/FuzzInput.h"

namespace {

void useFirmware(const std::vector<uint8_t>& version, const std::vector<uint8_t>& model) {
    const NexStarFirmware firmware = nexStarFirmwareFromReply(version).value_or(NexStarFirmware{});
    firmware.answersModelQuery();
    firmware.passesMotorCommands();
    firmware.syncs();
    nexStarModelName(firmware.vendor,
                     model.empty() ? std::nullopt : std::optional<int64_t>(model.front()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    fuzz::useScratchSettings();
    nexStarParseHex(std::string_view(reinterpret_cast<const char*>(data), size));
    NexStarStream stream{UniqueDescriptor(fuzz::readableInput(data, size))};
    // Each exchange takes at least one byte until the line has ended.
    for (size_t exchange = 0; exchange <= size && !fuzz::inputEnded(stream.handle()); ++exchange) {
        switch (exchange % 4) {
            case 0:
                nexStarReadPosition(stream.command("E"));
                break;
            case 1: {
                const std::vector<uint8_t> version = stream.commandASCII("V");
                useFirmware(version, stream.commandASCII("m"));
                break;
            }
            case 2:
                stream.commandBytes(nexStarPulseMessage(nexStarRAMotor, 0.5));
                break;
            default:
                stream.flush();
                if (!stream.read(1)) {
                    return 0;  // the line has ended
                }
                break;
        }
    }
    return 0;
}
