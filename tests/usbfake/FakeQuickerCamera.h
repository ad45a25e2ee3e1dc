#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/usbfake/FakeAtikCamera.h"

// What a fake Atik Quicker camera keeps in its EEPROM, and how it behaves.
struct FakeQuickerSensor {
    uint16_t productId = 0xdf2e;
    std::array<uint16_t, 8> setupWords = {0x8001, 0x1234, 0xFFFF, 0x0000,
                                          0xA5C3, 0x0F0F, 0x7FFE, 0x0100};
    std::string name = "Titan";
    std::string serial = "42";
    // Bit 0 guide port, bit 2 double sampling.
    uint8_t flags = 0x01;
    int16_t width = 40;
    int16_t height = 30;
    uint8_t pixelWidth = 74;  // 1/10 micrometre
    uint8_t pixelHeight = 75;
    int8_t pedestal = 4;  // in units of 32
    // The 64 description bytes as stored, in place of those made of the fields.
    std::optional<std::vector<uint8_t>> description;
    // Status reads answered busy after an exposure command before the camera is
    // done; below 0, every one.
    int busyPolls = 2;
    // Bytes left off the end of every frame.
    size_t frameShortBy = 0;
    // The two samples of a double-sampled pixel at a frame row and column.
    std::function<std::pair<uint16_t, uint16_t>(int row, int column)> samples = [](int row,
                                                                                   int column) {
        return std::pair<uint16_t, uint16_t>(1000, static_cast<uint16_t>(1000 + row + column));
    };
};

// The 64-byte description of the sensor: two bytes, the two NUL-terminated
// strings, then the flags, the size (little-endian), the pixel sizes, two unused
// bytes and the pedestal. Strings too long for it are cut.
std::vector<uint8_t> fakeQuickerDescription(const FakeQuickerSensor& sensor);

// An Atik Quicker camera on a fake USB controller, with its EEPROM image (product
// id at 3, the set-up words at 10, the description at 42). It logs the control
// packets of transfer request 6 as commands (the 12-bit argument as the payload's
// word) and answers the status reads (request 3). An exposure command (command 5
// with a code other than 0) makes the camera busy for the scripted status reads;
// the read that finds it done queues two bytes and the frame of the whole sensor at
// the last binning: plain pixels, or sample pairs with double sampling. Frames are
// made once per binning.
class FakeQuickerCamera : public FakeAtikCamera {
  public:
    // The first product of the family's table.
    static constexpr uint16_t kProduct = 0xdf2e;

    FakeQuickerCamera(FakeUsbEnvironment& usb, FakeQuickerSensor sensor,
                      uint16_t productId = kProduct);
    ~FakeQuickerCamera();

    int statusReads() const;

  private:
    std::vector<uint8_t> transfer(const FakeAtikTransfer& transfer);
    std::vector<uint8_t> status();
    // The frame of the whole sensor at the last binning, made once per binning.
    const std::shared_ptr<const std::vector<uint8_t>>& frame();

    const FakeQuickerSensor sensor_;
    mutable std::mutex mutex_;
    int horizontalBinning_ = 1;
    int verticalBinning_ = 1;
    bool exposing_ = false;
    int busyReads_ = 0;
    int statusReads_ = 0;
    std::map<std::pair<int, int>, std::shared_ptr<const std::vector<uint8_t>>> frames_;
};
