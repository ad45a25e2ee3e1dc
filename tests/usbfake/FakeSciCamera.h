#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/usbfake/FakeAtikCamera.h"

// What a fake Atik Sci camera reports of itself.
struct FakeSciSensor {
    std::string name = "Atik";
    std::string serial = "1234";
    // Bit 8 no guide port, bit 11 kept, bit 12 filter wheel.
    uint16_t capabilities = 0;
    uint16_t width = 64;
    uint16_t height = 48;
    uint16_t pixelWidth = 645;  // 1/100 micrometre
    uint16_t pixelHeight = 540;
    // The 128 description bytes as sent, in place of those made of the fields.
    std::optional<std::vector<uint8_t>> description;
    // Added to the second byte that the first handshake step echoes.
    int handshakeOffset = 0;
    // Added to the second byte that the second handshake step answers (the
    // counter + 1).
    int checkOffset = 0;
    // Readiness polls answered "B" before the one answered "I"; below 0, every one.
    int busyPolls = 2;
    uint16_t coolerPresence = 0;
    std::array<uint8_t, 6> status = {0, 0x10, 0, 7, 0, 9};
};

// The 128-byte description of the sensor: four bytes, the two strings in 2-byte
// units (the character in the second byte) with their end units, then the
// capabilities, the sensor size and the pixel sizes, big-endian. Strings too long
// for the reply are cut.
std::vector<uint8_t> fakeSciDescription(const FakeSciSensor& sensor);

// An Atik Sci camera on a fake USB controller. It takes the command packets of
// transfer request 6 ("CMD", number, payload, room for the reply), echoes each with
// its reply behind the echoed head, and answers the readiness polls (a single 0
// byte) with "B" or "I". A readout command queues its frame for the receive. Reply
// lengths other than those of the command are counted as malformed.
class FakeSciCamera : public FakeAtikCamera {
  public:
    // The first product of the family's table.
    static constexpr uint16_t kProduct = 0xdf3b;

    FakeSciCamera(FakeUsbEnvironment& usb, FakeSciSensor sensor, uint16_t productId = kProduct);
    ~FakeSciCamera();

    int readinessPolls() const { return readinessPolls_.load(); }

  private:
    std::vector<uint8_t> transfer(const FakeAtikTransfer& transfer);
    std::vector<uint8_t> reply(const Command& command);

    const FakeSciSensor sensor_;
    std::atomic<int> readinessPolls_{0};
};
