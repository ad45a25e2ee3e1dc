#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "image/Geometry.h"

// The 9 x 9 window of samples around a star's rounded position, shared by the
// centroid and the profile fit. Star rows: the sample of (x, y) lies in memory
// row height - y, so the window covers columns xi - 4 ... xi + 4 and memory rows
// height - yi - 4 ... height - yi + 4.
//
// Each sample is weighed by its excess over the window's low value, scaled so
// that the range from low to high spans 10000 steps (single precision, as the
// guide loop has always measured it).
class StarWindow {
  public:
    static constexpr int kHalf = 4;
    static constexpr int kSize = 2 * kHalf + 1;
    static constexpr int kSamples = kSize * kSize;

    // The window around the rounded position, or nothing when the position is
    // not a number or the window would leave the plane: the rounded position
    // needs 4 <= xi <= width - 5 and 5 <= yi <= height - 5.
    static std::optional<StarWindow> around(const uint16_t* plane, int width, int height,
                                            ImagePoint position);

    int centreX() const { return centreX_; }
    int centreY() const { return centreY_; }

    // The sample at dx columns right and dy rows up of the centre (-4 ... +4).
    uint16_t sample(int dx, int dy) const { return samples_[index(dx, dy)]; }
    // Samples in scan order: the window's bottom row (image row yi - 4) first,
    // each row left to right.
    const std::array<uint16_t, kSamples>& samples() const { return samples_; }
    static constexpr int index(int dx, int dy) { return (dy + kHalf) * kSize + (dx + kHalf); }

    // The range found in scan order: low starts at 64000 and high at 0; a
    // sample that lowers low is not taken for high.
    uint32_t low() const { return low_; }
    uint32_t high() const { return high_; }
    // All samples equal: there is nothing to weigh.
    bool flat() const { return high_ == low_; }

    // trunc(round((v - low) / ((high - low) / 10000))), 0 in a flat window.
    int64_t weight(uint16_t value) const;

    struct Centroid {
        int64_t total = 0;  // sum of the weights; 0 when nothing is weighed
        double x = 0;
        double y = 0;
    };
    // The weighted mean position of the window's samples in image coordinates;
    // x and y stay 0 when the total is 0.
    Centroid centroid() const;

  private:
    StarWindow() = default;

    int centreX_ = 0;
    int centreY_ = 0;
    std::array<uint16_t, kSamples> samples_{};
    uint32_t low_ = 0;
    uint32_t high_ = 0;
    float scale_ = 0;
};
