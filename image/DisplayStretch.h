#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/VectorStretch.h"

// The display stretch of 16-bit samples into 8-bit levels: a sample v maps to
// round((v - trunc(black)) / step) with step = (white - black) / 255, clamped
// to 0 ... 255. With white equal to black every level is 0.
//
// Gray pictures are written by VectorStretch where the processor has it and it
// reproduces this stretch's levels, else through the level table.
class DisplayStretch {
  public:
    DisplayStretch(double black, double white);

    // Writes the gray plane into `picture` (the plane's size, Format_RGB888 or
    // Format_RGB32): three equal levels, or pure red for a saturated sample of
    // 65535. Pictures of other formats are left as they are.
    void renderGray(const uint16_t* gray, QImage& picture) const;
    // Writes the three planes into `picture`, each channel stretched alike.
    void renderColour(const uint16_t* red, const uint16_t* green, const uint16_t* blue,
                      QImage& picture) const;
    // The level of each of `width` samples, one byte each, without the
    // saturation mark.
    void writeLevels(const uint16_t* samples, int width, uint8_t* out) const;
    // The 8-bit level of one sample.
    uint8_t level(uint16_t sample) const { return levels_[sample]; }
    // The level of every sample value, indexed by the sample.
    std::span<const uint8_t> levels() const { return levels_; }
    // trunc(black), and the step (white - black) / 255 rounded to float.
    double origin() const { return origin_; }
    float step() const { return step_; }

  private:
    void fillLevels();

    std::vector<uint8_t> levels_;
    double origin_;
    float step_;
    std::optional<VectorStretch> vector_;  // when it reproduces levels_
};
