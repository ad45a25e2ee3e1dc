#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The pixels of an Atik Quicker camera that double-samples: the camera sends two
// 16-bit little-endian samples per pixel, a at bytes 4i and b at 4i + 2, and the
// pixel is pedestal + 2 (b - a), limited to 0 ... 65535.

// One pixel from its two samples.
uint16_t quickerDoubleSample(uint16_t a, uint16_t b, int32_t pedestal);

// Turns received sample pairs into pixels: pixel i from bytes 4i to 4i + 3.
// Converts min(pixels.size(), samples.size() / 4) pixels.
void quickerConvertDoubleSamples(std::span<const uint8_t> samples, int32_t pedestal,
                                 std::span<uint16_t> pixels);

// Turns sample pairs into the pixels of a plane as they arrive, in pieces that may
// end anywhere, also inside a pair: the bytes of a split pair are kept until the
// rest of it comes. Bytes beyond the plane's last pair are ignored.
class QuickerSampleStream {
  public:
    QuickerSampleStream(std::span<uint16_t> pixels, int32_t pedestal)
        : pixels_(pixels), pedestal_(pedestal) {}

    // The next bytes of the sample pairs, in order.
    void take(std::span<const uint8_t> bytes);
    // Whether every pixel of the plane was written.
    bool complete() const { return written_ == pixels_.size(); }

  private:
    const std::span<uint16_t> pixels_;
    const int32_t pedestal_;
    size_t written_ = 0;
    std::array<uint8_t, 4> partial_{};  // the first bytes of a split pair
    size_t partialBytes_ = 0;
};
