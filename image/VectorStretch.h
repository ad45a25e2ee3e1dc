#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The display stretch of gray samples computed sixteen at a time with AVX2 and
// FMA instructions instead of read from the level table, whose levels are
// round(float(v - origin) / step) clamped to 0 ... 255. The quotient is taken as
// the fused product q * (1 / step) plus just under one half, truncated; where that
// misses a level, the product is first refined by one fused correction step,
// which gives the rounded quotient. A stretch is only handed out after its levels
// have been compared with the table for every sample value, so the rows it writes
// are those of the table, bit for bit; a stretch it cannot reproduce stays with
// the table.
class VectorStretch {
  public:
    // True when the processor runs AVX2 and FMA code.
    static bool supported();
    // The stretch of `origin` (a whole number) and `step` when the processor
    // supports it and its level of every sample value v is levels[v] (65536
    // entries); nothing otherwise.
    static std::optional<VectorStretch> matching(double origin, float step,
                                                 std::span<const uint8_t> levels);

    // Writes `width` samples as Format_RGB888 pixels (three equal levels) or as
    // Format_RGB32 words (0xffLLLLLL in native order), a sample of 65535 as pure
    // red. Exactly 3 or 4 bytes a pixel are written; `samples` and `out` need no
    // alignment.
    void writeRGB888(const uint16_t* samples, int width, uint8_t* out) const;
    void writeRGB32(const uint16_t* samples, int width, uint8_t* out) const;
    // Writes the level of each of `width` samples, one byte each, with no
    // saturation mark: the table's level of the sample value.
    void writeLevels(const uint16_t* samples, int width, uint8_t* out) const;

    // Whether the quotients take the correction step.
    bool refined() const { return refined_; }

  private:
    VectorStretch(int32_t origin, float step, bool refined);
    bool reproduces(const uint8_t* levels) const;

    int32_t origin_;
    float step_;
    float reciprocal_;
    bool refined_;
};
