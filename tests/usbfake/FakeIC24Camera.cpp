/*
 * Emulates an IC24 camera on FakeAtikCamera's fx2_ controller. The constructor fills a 256-byte
 * EEPROM with 0x5A and installs a command hook. Each command frame is checked for its UTF-16 "CMD"
 * header and passed to received together with a callback to answer. answer builds the reply bytes
 * from sensor_ by command number; wheelPolls_ is the only state that changes between calls. The
 * destructor clears the hook because its lambda captures this.
 */
#include "tests/usbfake/FakeIC24Camera.h"

#include <algorithm>

namespace {

// Each character becomes its byte followed by 0, then two zero bytes end the string. "Atik" gives
// 10 bytes.
void putString(std::vector<uint8_t>& bytes, const std::string& text) {
    for (const char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
}

}  // namespace

FakeIC24Camera::FakeIC24Camera(FakeUsbEnvironment& usb, FakeIC24Sensor sensor, uint16_t productId)
    : FakeAtikCamera(usb, productId), sensor_(std::move(sensor)) {
    fx2_.setEeprom(std::vector<uint8_t>(256, 0x5A));
    fx2_.setCommandHook([this](std::span<const uint8_t> frame) { command(frame); });
}

// The device may outlive the camera in whoever still holds it.
FakeIC24Camera::~FakeIC24Camera() {
    fx2_.setCommandHook({});
}

void FakeIC24Camera::command(std::span<const uint8_t> frame) {
    static constexpr uint8_t kHead[] = {'C', 0, 'M', 0, 'D', 0};
    // A valid frame has at least 8 bytes, an even length and the header. Byte 6 is the command
    // number, byte 7 is skipped, and the payload starts at byte 8.
    if (frame.size() < 8 || frame.size() % 2 != 0 || !std::equal(kHead, kHead + 6, frame.begin())) {
        malformed();
        return;
    }
    received({frame[6], {frame.begin() + 8, frame.end()}, currentClock()->now()},
             [this](const Command& command) { return answer(command); });
}

std::vector<uint8_t> FakeIC24Camera::answer(const Command& command) {
    std::vector<uint8_t> answer;
    switch (command.number) {
        case 1:
            putWord(answer, 1);
            putString(answer, sensor_.name);
            putString(answer, sensor_.serial);
            putWord(answer, sensor_.capabilities);
            putWord(answer, sensor_.widthField);
            putWord(answer, sensor_.heightField);
            putWord(answer, sensor_.pixelWidth);
            putWord(answer, sensor_.pixelHeight);
            putWord(answer, 0);
            putWord(answer, 0);
            putWord(answer, 0);
            // Cuts the description to descriptionBytes; the default maximum leaves it whole.
            answer.resize(std::min(answer.size(), sensor_.descriptionBytes));
            break;
        case 6: {
            // Binning of 0 is taken as 1, so the divisions below never divide by zero. For
            // example, word(10) of 64 with horizontal binning 2 gives 32 columns.
            const uint16_t horizontal = std::max<uint16_t>(command.word(2), 1);
            const uint16_t vertical = std::max<uint16_t>(command.word(4), 1);
            const int columns = command.word(10) / horizontal;
            const int rows = command.word(12) / vertical;
            answer = sensor_.codesSensorPositions
                         ? sensorFrame(columns, rows, command.word(6), command.word(8), horizontal,
                                       vertical)
                         : frame(columns, rows);
            break;
        }
        case 44:
            // sensor_.busyPolls 'B' replies come before the 'I'; the default of 2 gives B, B, I.
            for (int poll = 0; poll < sensor_.busyPolls; ++poll) {
                putWord(answer, 'B');
            }
            putWord(answer, 'I');
            break;
        case 52:
            answer.assign(sensor_.status.begin(), sensor_.status.end());
            break;
        case 80:
            if (!command.payload.empty()) {
                // The echo wraps within a byte: 0xFF with offset 1 answers 0.
                putWord(answer,
                        static_cast<uint16_t>((command.payload[0] + sensor_.echoOffset) & 0xFF));
            }
            break;
        case 135: {
            // With wheelBusyPolls 3, polls 0 and 2 answer both bytes clear, poll 1 both set, and
            // poll 3 onward settled. A negative value never settles, and 0 settles on the first
            // poll.
            const bool settled =
                sensor_.wheelBusyPolls >= 0 && wheelPolls_ >= sensor_.wheelBusyPolls;
            const bool bothSet = !settled && wheelPolls_ % 2 == 1;
            ++wheelPolls_;
            const uint8_t present = settled || bothSet ? 1 : 0;
            const uint8_t moving = bothSet ? 1 : 0;
            answer = {present, 3, moving, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
            break;
        }
        // Unknown command numbers get an empty answer.
        default:
            break;
    }
    return answer;
}
