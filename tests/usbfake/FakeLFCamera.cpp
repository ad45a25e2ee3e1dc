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
    putField(bytes, {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)});
}

void putWord(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

uint16_t wordAt(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes.size() >= at + 2 ? static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)) : 0;
}

}  // namespace

FakeLFCamera::FakeLFCamera(FakeUsbEnvironment& usb, FakeLFSensor sensor, uint16_t productId)
    : sensor_(std::move(sensor)), fx2_(usb, kVendor, productId) {
    fx2_.setI2CHook([this](uint8_t address, std::span<const uint8_t> bytes) {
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
    if (bytes.size() < 4 || bytes[0] != 'H' || bytes[1] != 'S' || bytes[2] != 'C') {
        std::lock_guard lock(mutex_);
        ++malformed_;
        return;
    }
    Command received{bytes[3], {bytes.begin() + 4, bytes.end()}, currentClock()->now()};
    std::vector<uint8_t> answer;
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(received);
        switch (received.number) {
            case 10:
                putWordField(answer, 1);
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
                if (!received.payload.empty()) {
                    const bool wrong = sensor_.wrongEchoes < 0 || echoes_ < sensor_.wrongEchoes;
                    ++echoes_;
                    answer = {static_cast<uint8_t>(received.payload[0] + (wrong ? 1 : 0)), 0};
                }
                break;
            case 44:
                for (int poll = 0; poll < sensor_.busyPolls; ++poll) {
                    putWord(answer, 'B');
                }
                putWord(answer, 'I');
                break;
            case 52:
                putField(answer, {sensor_.status[0], sensor_.status[1], sensor_.status[2]});
                break;
            case 6: {
                const std::vector<uint8_t>& block = received.payload;
                const int horizontal = std::max<int>(block.size() > 1 ? block[1] : 1, 1);
                const int vertical = std::max<int>(block.size() > 2 ? block[2] : 1, 1);
                const int columns = (wordAt(block, 7) - wordAt(block, 3)) / horizontal;
                const int rows = (wordAt(block, 9) - wordAt(block, 5)) / vertical;
                for (int row = 0; row < rows; ++row) {
                    for (int column = 0; column < columns; ++column) {
                        putWord(answer, pixelCode(row, column));
                    }
                }
                break;
            }
            default:
                break;
        }
    }
    fx2_.sendData(answer);
}

std::vector<FakeLFCamera::Command> FakeLFCamera::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<FakeLFCamera::Command> FakeLFCamera::commands(uint8_t number) const {
    std::vector<Command> matching;
    for (Command& command : commands()) {
        if (command.number == number) {
            matching.push_back(std::move(command));
        }
    }
    return matching;
}

std::vector<int> FakeLFCamera::commandNumbers() const {
    std::vector<int> numbers;
    for (const Command& command : commands()) {
        numbers.push_back(command.number);
    }
    return numbers;
}

int FakeLFCamera::malformedCommands() const {
    std::lock_guard lock(mutex_);
    return malformed_;
}

void FakeLFCamera::clearCommands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}
