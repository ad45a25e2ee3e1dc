// What an LX200 hand controller (or a program posing as one) sends, read the way
// the mount reads it: the "#"-terminated replies of queries, one-byte answers,
// the drain of stale input, and the angles parsed from the position replies, in
// turn until the line ends.
#include "support/LXStream.h"
#include "support/Sexagesimal.h"
#include "support/UniqueDescriptor.h"
#include "tests/fuzz/support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    fuzz::useScratchSettings();
    LXStream stream{UniqueDescriptor(fuzz::readableInput(data, size))};
    // Each exchange takes at least one byte until the line has ended.
    for (size_t exchange = 0; exchange <= size && !fuzz::inputEnded(stream.handle()); ++exchange) {
        switch (exchange % 5) {
            case 0:
                parseSexagesimal(stream.command(":GR#"));
                break;
            case 1:
                parseSexagesimal(stream.command(":GD#"));
                break;
            case 2:
                if (!stream.command1(":St+48*30#")) {
                    return 0;  // the line has ended
                }
                break;
            case 3:
                stream.flush(0);
                break;
            default:
                stream.command(":GVP#");
                break;
        }
    }
    return 0;
}
