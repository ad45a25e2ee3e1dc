#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "image/FITSImage.h"

// Small frames for the image tests, built from a function of the memory row and
// column (row 0 is the top row).
using SampleFunction = std::function<uint16_t(int row, int column)>;

inline FITSImage::Plane planeOf(int width, int height, const SampleFunction& sample) {
    FITSImage::Plane plane(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            plane[static_cast<size_t>(row) * width + column] = sample(row, column);
        }
    }
    return plane;
}

inline std::shared_ptr<FITSImage> grayFrame(int width, int height, const SampleFunction& sample) {
    return FITSImage::withPixels(width, height, planeOf(width, height, sample));
}

inline std::shared_ptr<FITSImage> flatFrame(int width, int height, uint16_t value) {
    return grayFrame(width, height, [value](int, int) { return value; });
}

inline uint16_t sampleAt(const FITSImage& image, int row, int column) {
    return image.gray()[static_cast<size_t>(row) * static_cast<size_t>(image.width()) + column];
}

// A pattern that tells every position of a frame up to 512 x 128 apart.
inline uint16_t positionCode(int row, int column) {
    return static_cast<uint16_t>(row * 512 + column);
}
