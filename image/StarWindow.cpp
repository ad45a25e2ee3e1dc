/*
 * Copies the 9 x 9 samples around a rounded star position out of a plane whose memory rows run
 * top-down, and records their low and high. From these it derives integer weights and the weighted
 * centroid. The default constructor is private, so around() is the only way to build a window, and
 * each window has passed its bounds check.
 */
#include "image/StarWindow.h"

#include <cmath>

std::optional<StarWindow> StarWindow::around(const uint16_t* plane, int width, int height,
                                             ImagePoint position) {
    if (!plane || !std::isfinite(position.x) || !std::isfinite(position.y)) {
        return std::nullopt;
    }
    const double roundedX = std::round(position.x);
    const double roundedY = std::round(position.y);
    // Memory rows height - yi - 4 ... height - yi + 4 must all lie inside the
    // plane, so yi starts at 5.
    if (roundedX < kHalf || roundedX > width - kHalf - 1 || roundedY < kHalf + 1 ||
        roundedY > height - kHalf - 1) {
        return std::nullopt;
    }
    StarWindow window;
    window.centreX_ = static_cast<int>(roundedX);
    window.centreY_ = static_cast<int>(roundedY);

    uint32_t low = 64000;
    uint32_t high = 0;
    for (int dy = -kHalf; dy <= kHalf; ++dy) {
        // dy = +4 gives the lowest memory row, height - yi - 4, yet it is stored last in samples_,
        // because index() puts dy = -4 first.
        const size_t row = static_cast<size_t>(height - (window.centreY_ + dy));
        const uint16_t* samples = plane + row * static_cast<size_t>(width) + window.centreX_;
        for (int dx = -kHalf; dx <= kHalf; ++dx) {
            const uint16_t value = samples[dx];
            window.samples_[index(dx, dy)] = value;
            if (value < low) {
                low = value;
            } else if (value > high) {
                high = value;
            }
        }
    }
    window.low_ = low;
    window.high_ = high;
    // The range is taken as an unsigned 32-bit difference: when no sample was
    // taken for high it wraps, and every weight rounds to 0.
    window.scale_ = static_cast<float>(static_cast<double>(high - low) / 10000.0);
    return window;
}

int64_t StarWindow::weight(uint16_t value) const {
    if (flat()) {
        return 0;
    }
    // The difference is taken in int, so a value below low gives a negative weight instead of
    // wrapping.
    const auto excess = static_cast<float>(static_cast<int>(value) - static_cast<int>(low_));
    return static_cast<int64_t>(std::roundf(excess / scale_));
}

StarWindow::Centroid StarWindow::centroid() const {
    int64_t total = 0;
    int64_t weightedX = 0;
    int64_t weightedY = 0;
    for (int dy = -kHalf; dy <= kHalf; ++dy) {
        for (int dx = -kHalf; dx <= kHalf; ++dx) {
            const int64_t w = weight(sample(dx, dy));
            total += w;
            weightedX += w * dx;
            weightedY += w * dy;
        }
    }
    Centroid centroid;
    centroid.total = total;
    if (total > 0) {
        // Offsets are relative to the rounded centre, so a window whose weight lies all in the
        // middle sample returns exactly (centreX, centreY).
        centroid.x = centreX_ + static_cast<double>(weightedX) / static_cast<double>(total);
        centroid.y = centreY_ + static_cast<double>(weightedY) / static_cast<double>(total);
    }
    return centroid;
}
