/*
 * Emulates an LF camera on FakeAtikCamera's fx2_ controller. An I2C hook passes writes addressed
 * to kCommandDevice to command, which checks the "HSC" prefix and hands the number and payload to
 * received with answer as the reply builder. The description and status replies are built as
 * filler-interleaved fields, while the echo and frames are raw. echoes_ counts echoes so the first
 * wrongEchoes of them can be answered wrongly. The destructor clears the hook because its lambda
 * captures this.
 */
#include "tests/usbfake/FakeLFCamera.h"

#include <algorithm>

namespace {

constexpr uint8_t kCommandDevice = 0x40;

// A reply field: every byte followed by the filler.
void putField(std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> field) {
    for (const uint8_t byte : field) {
        bytes.push_back(byte);
        bytes.push_back(FakeLFCamera::kFiller);
    }
}

void putWordField(std::vector<uint8_t>& bytes, uint16_t value) {
    // Low byte first, each byte followed by the filler: 0x1234 becomes 34 A5 12 A5.
    putField(bytes, {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)});
}

}  // namespace

FakeLFCamera::FakeLFCamera(FakeUsbEnvironment& usb, FakeLFSensor sensor, uint16_t productId)
    : FakeAtikCamera(usb, productId), sensor_(std::move(sensor)) {
    fx2_.setI2CHook([this](uint8_t address, std::span<const uint8_t> bytes) {
        // Writes to other I2C addresses are ignored and not counted as malformed.
        if (address == kCommandDevice) {
            command(bytes);
        }
    });
}

// The device may outlive the camera in whoever still holds it.
FakeLFCamera::~FakeLFCamera() {
    fx2_.setI2CHook({});
}

void FakeLFCamera::command(std::span<const uint8_t> bytes) {
    // Fewer than 4 bytes or a wrong prefix is counted as malformed. Byte 3 is the number and the
    // rest is the payload.
    if (bytes.size() < 4 || bytes[0] != 'H' || bytes[1] != 'S' || bytes[2] != 'C') {
        malformed();
        return;
    }
    received({bytes[3], {bytes.begin() + 4, bytes.end()}, currentClock()->now()},
             [this](const Command& command) { return answer(command); });
}

std::vector<uint8_t> FakeLFCamera::answer(const Command& command) {
    std::vector<uint8_t> answer;
    switch (command.number) {
        case 10:
            putWordField(answer, 1);
            // Each character is its own field, and a 0 field ends each string.
            for (const std::string& text : {sensor_.name, sensor_.serial}) {
                for (const char c : text) {
                    putField(answer, {static_cast<uint8_t>(c)});
                }
                putField(answer, {0});
            }
            putWordField(answer, 0xFFFF);
            putWordField(answer, sensor_.widthField);
            putWordField(answer, sensor_.heightField);
            putWordField(answer, sensor_.pixelWidth);
            putWordField(answer, sensor_.pixelHeight);
            putWordField(answer, 0);
            putWordField(answer, 0);
            putWordField(answer, 0);
            break;
        case 17:
            if (!command.payload.empty()) {
                // With wrongEchoes 2, the first two echoes answer c + 1 and the third answers c.
                // Empty payloads get no answer and are not counted. 0xFF + 1 wraps to 0.
                const bool wrong = sensor_.wrongEchoes < 0 || echoes_ < sensor_.wrongEchoes;
                ++echoes_;
                answer = {static_cast<uint8_t>(command.payload[0] + (wrong ? 1 : 0)), 0};
            }
            break;
        case 44:
            for (int poll = 0; poll < sensor_.busyPolls; ++poll) {
                putWord(answer, 'B');
            }
            putWord(answer, 'I');
            break;
        case 52:
            // Only the three status bytes are sent, each followed by the filler.
            putField(answer, {sensor_.status[0], sensor_.status[1], sensor_.status[2]});
            break;
        case 6: {
            const std::vector<uint8_t>& block = command.payload;
            // Binning comes from payload bytes 1 and 2, with a missing or zero byte taken as 1.
            // For example, word(3) 0, word(7) 64 and binning 2 give 32 columns.
            const int horizontal = std::max<int>(block.size() > 1 ? block[1] : 1, 1);
            const int vertical = std::max<int>(block.size() > 2 ? block[2] : 1, 1);
            answer = frame((command.word(7) - command.word(3)) / horizontal,
                           (command.word(9) - command.word(5)) / vertical);
            break;
        }
        default:
            break;
    }
    return answer;
}
