#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tests/usbfake/FakeAtikCamera.h"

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

// An Atik LF camera on a fake USB controller. It takes the commands written over
// I2C to device 0x40 ("HSC", number, payload) and answers through the controller's
// receives: fields of the description and the status with every byte followed by
// a filler byte, the echo, readiness and frames as they are.
class FakeLFCamera : public FakeAtikCamera {
  public:
    // A product of the family's table.
    static constexpr uint16_t kProduct = 0xdf28;
    static constexpr uint8_t kFiller = 0xA5;

    FakeLFCamera(FakeUsbEnvironment& usb, FakeLFSensor sensor, uint16_t productId = kProduct);
    ~FakeLFCamera();

  private:
    void command(std::span<const uint8_t> bytes);
    std::vector<uint8_t> answer(const Command& command);

    const FakeLFSensor sensor_;
    int echoes_ = 0;
};
