#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "tests/usbfake/FakeAtikCamera.h"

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
    // it never settles. The wheel has settled when byte 0 of its status is set and
    // byte 2 is clear; the busy replies take turns between both bytes clear and
    // both set, so that neither byte alone tells a settled wheel. Byte 1 holds the
    // filter position, the other bytes 0x5A.
    int wheelBusyPolls = 0;
    // Frame pixels code the sensor pixel they start at rather than their place in
    // the frame read (FakeAtikCamera::sensorFrame).
    bool codesSensorPositions = false;
};

// An Atik IC24 camera on a fake USB controller. It reads the command frames of
// pipe 3 (their payloads with the pad byte) and answers through the controller's
// receives: the echo, the description, readiness, the status, the filter wheel's
// state and frames.
class FakeIC24Camera : public FakeAtikCamera {
  public:
    // The first product of the family's table.
    static constexpr uint16_t kProduct = 0xdf2c;

    FakeIC24Camera(FakeUsbEnvironment& usb, FakeIC24Sensor sensor, uint16_t productId = kProduct);
    ~FakeIC24Camera();

  private:
    void command(std::span<const uint8_t> frame);
    std::vector<uint8_t> answer(const Command& command);

    const FakeIC24Sensor sensor_;
    int wheelPolls_ = 0;
};
