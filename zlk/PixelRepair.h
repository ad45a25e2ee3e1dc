#pragma once

#include <cstdint>
#include <span>

// Repair of single bad pixels in a raw frame (8-bit or 16-bit samples, row-major,
// width x height). `step` is the distance to the nearest pixel of the same
// colour: 2 for a Bayer mosaic, 1 for mono. Indices outside the frame are
// skipped.
//
// A pixel in the first `step` rows or columns takes the pixel `step` to its right
// (to its left when the frame is too narrow for that); one in the last `step`
// rows or columns takes the pixel `step` to its left.

struct RepairFrame {
    void* pixels = nullptr;
    bool is16 = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t step = 1;
};

// Hot pixels from the camera's table. Inside the border a pixel is replaced by the
// integer mean of its neighbours `step` away (left, right, above, below) that are
// not hot themselves in `hotMap` (width x height), but only when it is distinctly
// hot: every such neighbour u is below 7/10 of the pixel's value v and
// v - u > threshold (7680 for 16-bit frames, 30 for 8-bit). A 16-bit pixel that
// was replaced loses its low 16 - significantBits bits.
void RepairHotPixels(const RepairFrame& frame, std::span<const uint32_t> list,
                     std::span<const uint8_t> hotMap, int32_t significantBits);

// Dead pixels of the dark frame. Inside the border a pixel becomes the mean of the
// pixels `step` to its left and right.
void RepairDeadPixels(const RepairFrame& frame, std::span<const uint32_t> list);
