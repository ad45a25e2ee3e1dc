#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "image/FITSImage.h"
#include "support/StringFormat.h"

// Small guide frames for the image controller's tests, in image coordinates
// (x from the left edge, y up from the bottom edge).

// Dark enough that an empty patch of it does not pass for a star.
inline constexpr uint16_t kSkyLevel = 100;

// A sky with symmetric Gaussian stars centred on whole pixels, so that a star's
// centroid is exactly its position. The star search reads (x, y) from memory row
// height - y.
inline std::shared_ptr<FITSImage> starFrame(int width, int height,
                                            const std::vector<ImagePoint>& stars) {
    FITSImage::Plane plane(static_cast<size_t>(width) * height, kSkyLevel);
    for (const ImagePoint& star : stars) {
        const int column = static_cast<int>(star.x);
        const int row = height - static_cast<int>(star.y);
        for (int dy = -6; dy <= 6; ++dy) {
            for (int dx = -6; dx <= 6; ++dx) {
                const int r = row + dy;
                const int c = column + dx;
                if (r >= 0 && r < height && c >= 0 && c < width) {
                    plane[static_cast<size_t>(r) * width + c] += static_cast<uint16_t>(
                        std::lround(30000 * std::exp(-(dx * dx + dy * dy) / 4.0)));
                }
            }
        }
    }
    return FITSImage::withPixels(width, height, std::move(plane));
}

// A bright disc of the given diameter on a dark sky. The disc search reads (x, y)
// from memory row height - 1 - y.
inline std::shared_ptr<FITSImage> discFrame(int width, int height, double x, double y,
                                            double diameter) {
    FITSImage::Plane plane(static_cast<size_t>(width) * height, 100);
    const double radius = diameter / 2;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const double dx = column - x;
            const double dy = (height - 1 - row) - y;
            if (dx * dx + dy * dy <= radius * radius) {
                plane[static_cast<size_t>(row) * width + column] = 65000;
            }
        }
    }
    return FITSImage::withPixels(width, height, std::move(plane));
}

// Header cards as a camera writes them.
inline void addCard(FITSImage& frame, const char* keyword, double value) {
    frame.header().push_back(stringPrintf("%-8s= %20g", keyword, value));
}
