#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "support/Clock.h"
#include "tests/usbfake/FakeUsbEnvironment.h"

// An Atik GP camera on a fake USB device: it logs the register writes it receives
// (vendor control requests 0x40/0x7F, the address in value and index, the value as
// 4 little-endian bytes), counts other control requests as malformed, and answers
// a one-shot write with a frame of one byte per pixel on pipe 1 (endpoint 0x81):
// 640 x 480 when the format and mode registers last asked for it, else 1280 x 960.
// The byte of frame row r and column c is pixel(r, c). Frames of one size are made
// once and served from there. Faults queued on the device's endpoints come first.
class FakeGPCamera {
  public:
    static constexpr uint16_t kVendor = 0x1e10;
    static constexpr uint16_t kProduct = 0x2004;  // the colour model, first in the table
    static constexpr uint8_t kDataEndpoint = 0x81;

    struct Write {
        uint32_t address = 0;  // the low 32 bits: 0xF0F0 and the offset
        uint32_t value = 0;
        Clock::TimePoint at;

        uint16_t offset() const { return static_cast<uint16_t>(address & 0xFFFF); }
        float floatValue() const;
    };

    using Pixel = std::function<uint8_t(int row, int column)>;

    explicit FakeGPCamera(FakeUsbEnvironment& usb, uint16_t productId = kProduct,
                          Pixel pixel = defaultPixel);
    FakeGPCamera(const FakeGPCamera&) = delete;
    FakeGPCamera& operator=(const FakeGPCamera&) = delete;

    static uint8_t defaultPixel(int row, int column) {
        return static_cast<uint8_t>(row * 16 + column);
    }

    FakeUsbDevice& device() { return *device_; }

    std::vector<Write> writes() const;
    // The writes of the register at this offset.
    std::vector<Write> writes(uint16_t offset) const;
    // The register offsets written, in order.
    std::vector<uint16_t> offsets() const;
    int malformedRequests() const;
    void clearWrites();

  private:
    class State;

    const std::shared_ptr<State> state_;
    const std::shared_ptr<FakeUsbDevice> device_;
};
