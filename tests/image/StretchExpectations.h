#pragma once

#include <QImage>
#include <array>
#include <cstdint>

#include "image/DisplayStretch.h"

// What the level table says a gray sample looks like in a display picture.

// Format_RGB888 bytes: three equal levels, or pure red for a saturated sample.
inline std::array<uint8_t, 3> expectedRGB888(const DisplayStretch& stretch, uint16_t sample) {
    if (sample == 65535) {
        return {255, 0, 0};
    }
    const uint8_t level = stretch.level(sample);
    return {level, level, level};
}

// The same pixel as a QRgb, for either picture format.
inline QRgb expectedRgb(const DisplayStretch& stretch, uint16_t sample) {
    const auto bytes = expectedRGB888(stretch, sample);
    return qRgb(bytes[0], bytes[1], bytes[2]);
}

struct StretchPoints {
    double black;
    double white;
};

// Black and white points that make stretches of every kind VectorStretch takes on.
inline constexpr StretchPoints kStretchPoints[] = {
    {1000, 1255},          // one level a sample
    {917.3, 1083.9},       // a sky background, as the automatic points give it
    {620.59, 814.975},     // the same after dark subtraction
    {0, 65535},            // the whole range
    {0, 510},              // every other sample exactly half way between two levels
    {100, 440},            // a step that is not a float: quotients just off a half
    {1000, 1000},          // no range: all black
    {3000, 1000},          // white below black: the stretch runs backwards
    {-50.7, 20},           // a black point below 0
    {65000, 65535},        // only the top of the range
    {0.4, 0.6},            // a fraction of one sample
    {30000.9, 30001.2},    // a fraction of one sample, high up
    {12345.678, 54321.5},  // a wide, uneven range
    // Quotients the fused product gets wrong by one in the last place, which
    // the correction step puts right.
    {989, 1713},
    {830, 1334},
    {66, 512},
    // Steps 6 + 2^-21 and 22 + 2^-19: samples 3 and 11 give the quotient
    // 0.49999997, which rounds to 0 (the second needs the correction step).
    {0, 1530.000121593475341796875},
    {0, 5610.0004863739013671875},
};

// Points whose stretch VectorStretch leaves to the table.
inline constexpr StretchPoints kTableOnlyPoints[] = {
    {500, 500.001},    // a gain so high that quotients leave the 32-bit lanes
    {0, 1e-37},        // a step whose reciprocal overflows
    {3e9, 3e9 + 500},  // an origin outside the lanes' range
};
