#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/Clock.h"
#include "tests/usbfake/FakeAtikFX2.h"

// What a fake Atik IC24 camera reports of itself.
struct FakeIC24Sensor {
    std::string name = "Atik";
    std::string serial = "12345";
    // Bit 7 shutter, bit 8 no guide port, bit 12 filter wheel.
    uint16_t capabilities = 0;
    // The size fields are the sensor size + 1.
    uint16_t widthField = 65;
    uint16_t heightField = 49;
    uint16_t pixelWidth = 645;  // 1/100 micrometre
    uint16_t pixelHeight = 540;
    // The bytes of the description that are sent (the whole of it by default).
    size_t descriptionBytes = std::numeric_limits<size_t>::max();
    // The echo of c is c + echoOffset.
    int echoOffset = 1;
    // Readiness replies before the one that says ready.
    int busyPolls = 2;
    std::array<uint8_t, 6> status = {0x10, 0, 7, 0, 9, 0};
    // Filter-wheel polls that find the wheel moving before it has settled; below 0
    // it never settles.
    int wheelBusyPolls = 0;
};

// An Atik IC24 camera on a fake USB controller (FakeAtikFX2). It reads the command
// frames of pipe 3 and answers through the controller's receives: the echo, the
// description, readiness, the status, the filter wheel's state and frames. The
// pixel of frame row r and column c (binned, from the top left of the frame read)
// reads pixelCode(r, c).
class FakeIC24Camera {
  public:
    static constexpr uint16_t kVendor = 0x20e7;
    // The first product of the family's table.
    static constexpr uint16_t kProduct = 0xdf2c;

    struct Command {
        uint8_t number = 0;
        std::vector<uint8_t> payload;  // padding included
        Clock::TimePoint at;

        uint16_t word(size_t at = 0) const {
            return payload.size() >= at + 2
                       ? static_cast<uint16_t>(payload[at] | (payload[at + 1] << 8))
                       : 0;
        }
    };

    FakeIC24Camera(FakeUsbEnvironment& usb, FakeIC24Sensor sensor, uint16_t productId = kProduct);
    ~FakeIC24Camera();
    FakeIC24Camera(const FakeIC24Camera&) = delete;
    FakeIC24Camera& operator=(const FakeIC24Camera&) = delete;

    FakeAtikFX2& fx2() { return fx2_; }
    FakeUsbDevice& device() { return fx2_.device(); }

    static uint16_t pixelCode(int row, int column) {
        return static_cast<uint16_t>(row * 256 + column);
    }

    std::vector<Command> commands() const;
    std::vector<Command> commands(uint8_t number) const;
    // The command numbers in order.
    std::vector<int> commandNumbers() const;
    // Command frames that were not well formed.
    int malformedFrames() const;
    void clearCommands();

  private:
    void command(std::span<const uint8_t> frame);

    const FakeIC24Sensor sensor_;
    FakeAtikFX2 fx2_;
    mutable std::mutex mutex_;
    std::vector<Command> commands_;
    int malformed_ = 0;
    int wheelPolls_ = 0;
};
