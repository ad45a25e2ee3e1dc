/*
 * Implements the shared log of the fake Atik cameras and the frame builders they answer read
 * commands with. The accessors copy the log under its mutex, and the filters work on that copy, so
 * a command logged meanwhile is not seen. Each frame pixel codes the sensor position it starts at.
 */
#include "tests/usbfake/FakeAtikCamera.h"

#include <algorithm>

std::vector<FakeAtikCamera::Command> FakeAtikCamera::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

// Filters a snapshot taken by commands(), so the lock is held only while copying and the matches
// can be moved out of the copy.
std::vector<FakeAtikCamera::Command> FakeAtikCamera::commands(uint8_t number) const {
    std::vector<Command> matching;
    for (Command& command : commands()) {
        if (command.number == number) {
            matching.push_back(std::move(command));
        }
    }
    return matching;
}

std::vector<int> FakeAtikCamera::commandNumbers() const {
    std::vector<int> numbers;
    for (const Command& command : commands()) {
        numbers.push_back(command.number);
    }
    return numbers;
}

int FakeAtikCamera::malformedCommands() const {
    std::lock_guard lock(mutex_);
    return malformed_;
}

void FakeAtikCamera::clearCommands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

void FakeAtikCamera::putWord(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> FakeAtikCamera::frame(int columns, int rows) {
    return sensorFrame(columns, rows, 0, 0, 1, 1);
}

std::vector<uint8_t> FakeAtikCamera::sensorFrame(int columns, int rows, int x, int y,
                                                 int horizontalBinning, int verticalBinning) {
    std::vector<uint8_t> bytes;
    // Two bytes a pixel; a negative size reserves nothing and the loops then add no pixels.
    bytes.reserve(static_cast<size_t>(std::max(columns, 0)) * std::max(rows, 0) * 2);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            // With x = 4, y = 2 and binning 2, frame row 1 column 3 reads pixelCode(4, 10) = 4 *
            // 256 + 10 = 1034, written low byte first.
            putWord(bytes, pixelCode(y + row * verticalBinning, x + column * horizontalBinning));
        }
    }
    return bytes;
}

void FakeAtikCamera::malformed() {
    std::lock_guard lock(mutex_);
    ++malformed_;
}
