#pragma once

#include <cstdint>

// Sensor size in unbinned pixels.
struct PXResolution {
    int64_t width = 0;
    int64_t height = 0;
    friend bool operator==(const PXResolution&, const PXResolution&) = default;
};

// Size of one unbinned pixel in microns.
struct PXPizelSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const PXPizelSize&, const PXPizelSize&) = default;
};

// Subframe in unbinned sensor pixels. Image coordinates have their origin at the
// bottom left with y upwards: `left` counts from the left edge, `top` from the
// bottom edge of the full frame to the subframe's lower edge. A camera whose
// readout counts rows from the top starts the subframe at row
// resolution.height - top - height (see readoutRowOf).
struct PXFrame {
    int64_t left = 0;
    int64_t top = 0;
    int64_t width = 0;
    int64_t height = 0;
    friend bool operator==(const PXFrame&, const PXFrame&) = default;
};

// The first row, counted from the top edge, that a top-down readout of the
// subframe starts at.
constexpr int64_t readoutRowOf(const PXFrame& frame, const PXResolution& resolution) {
    return resolution.height - frame.top - frame.height;
}

// Binning factors; 1 x 1 is no binning.
struct PXBinning {
    int64_t horizontal = 1;
    int64_t vertical = 1;
    friend bool operator==(const PXBinning&, const PXBinning&) = default;
};

enum class Direction { Clear, North, South, West, East };
