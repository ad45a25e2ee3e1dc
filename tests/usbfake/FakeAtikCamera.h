#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "support/Clock.h"
#include "tests/usbfake/FakeAtikFX2.h"

// What the fake Atik cameras on the fake controller share: the controller, the log
// of the commands they received, in order, and the count of those that were not
// well formed. Frames code where their pixels sit: the pixel of frame row r and
// column c (binned, from the top left of the frame read) reads pixelCode(r, c).
class FakeAtikCamera {
  public:
    static constexpr uint16_t kVendor = 0x20e7;

    struct Command {
        uint8_t number = 0;
        std::vector<uint8_t> payload;
        Clock::TimePoint at;

        // The 16-bit little-endian payload field at this offset, 0 past the end.
        uint16_t word(size_t at = 0) const {
            return payload.size() >= at + 2
                       ? static_cast<uint16_t>(payload[at] | (payload[at + 1] << 8))
                       : 0;
        }
    };

    FakeAtikCamera(FakeUsbEnvironment& usb, uint16_t productId) : fx2_(usb, kVendor, productId) {}
    FakeAtikCamera(const FakeAtikCamera&) = delete;
    FakeAtikCamera& operator=(const FakeAtikCamera&) = delete;

    FakeAtikFX2& fx2() { return fx2_; }
    FakeUsbDevice& device() { return fx2_.device(); }

    static uint16_t pixelCode(int row, int column) {
        return static_cast<uint16_t>(row * 256 + column);
    }

    std::vector<Command> commands() const;
    std::vector<Command> commands(uint8_t number) const;
    // The command numbers in order.
    std::vector<int> commandNumbers() const;
    int malformedCommands() const;
    void clearCommands();

  protected:
    // Appends a 16-bit little-endian value.
    static void putWord(std::vector<uint8_t>& bytes, uint16_t value);
    // The frame of binned columns x rows that a read command asks for.
    static std::vector<uint8_t> frame(int columns, int rows);
    // The same, each pixel coding the sensor pixel it starts at instead: frame row
    // r and column c read pixelCode(y + r * verticalBinning, x + c * horizontalBinning).
    static std::vector<uint8_t> sensorFrame(int columns, int rows, int x, int y,
                                            int horizontalBinning, int verticalBinning);

    // Logs a command; with the log's lock held, `answer` makes what the camera
    // sends back, which then goes out through the controller.
    template <class Answer>
    void received(Command command, const Answer& answer) {
        std::vector<uint8_t> bytes;
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
            bytes = answer(commands_.back());
        }
        fx2_.sendData(bytes);
    }
    void malformed();

    FakeAtikFX2 fx2_;

  private:
    mutable std::mutex mutex_;
    std::vector<Command> commands_;
    int malformed_ = 0;
};
