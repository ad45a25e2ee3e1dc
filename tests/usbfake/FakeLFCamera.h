#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/Clock.h"
#include "tests/usbfake/FakeAtikFX2.h"

// What a fake Atik LF camera reports of itself.
struct FakeLFSensor {
    std::string name = "LF";
    std::string serial = "77";
    uint16_t widthField = 65;  // the sensor width + 1
    uint16_t heightField = 49;
    uint16_t pixelWidth = 740;  // 1/100 micrometre
    uint16_t pixelHeight = 740;
    // Echoes answered with c + 1 before the right one; below 0, every one.
    int wrongEchoes = 0;
    int busyPolls = 1;
    std::array<uint8_t, 3> status = {0x10, 4, 6};
};

// An Atik LF camera on a fake USB controller (FakeAtikFX2). It takes the commands
// written over I2C to device 0x40 ("HSC", number, payload) and answers through the
// controller's receives: fields of the description and the status with every byte
// followed by a filler byte, the echo, readiness and frames as they are. The pixel
// of frame row r and column c (binned) reads pixelCode(r, c).
class FakeLFCamera {
  public:
    static constexpr uint16_t kVendor = 0x20e7;
    // A product of the family's table.
    static constexpr uint16_t kProduct = 0xdf28;
    static constexpr uint8_t kFiller = 0xA5;

    struct Command {
        uint8_t number = 0;
        std::vector<uint8_t> payload;
        Clock::TimePoint at;
    };

    FakeLFCamera(FakeUsbEnvironment& usb, FakeLFSensor sensor, uint16_t productId = kProduct);
    ~FakeLFCamera();
    FakeLFCamera(const FakeLFCamera&) = delete;
    FakeLFCamera& operator=(const FakeLFCamera&) = delete;

    FakeAtikFX2& fx2() { return fx2_; }
    FakeUsbDevice& device() { return fx2_.device(); }

    static uint16_t pixelCode(int row, int column) {
        return static_cast<uint16_t>(row * 256 + column);
    }

    std::vector<Command> commands() const;
    std::vector<Command> commands(uint8_t number) const;
    std::vector<int> commandNumbers() const;
    // I2C writes to device 0x40 that were no command.
    int malformedCommands() const;
    void clearCommands();

  private:
    void command(std::span<const uint8_t> bytes);

    const FakeLFSensor sensor_;
    FakeAtikFX2 fx2_;
    mutable std::mutex mutex_;
    std::vector<Command> commands_;
    int malformed_ = 0;
    int echoes_ = 0;
};
