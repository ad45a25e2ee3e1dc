#include <algorithm>
#include <cmath>
#include <numbers>

#include "image/FITSImage.h"
#include "image/SunDiscSearch.h"

namespace {

constexpr int kFullScale = 65535;
constexpr int kFirstRadius = 5;
constexpr double kEdgeMargin = 10;
constexpr int kBrightPointsOnRim = 8;

// The sample level that the threshold fraction stands for. A fraction outside
// 0 ... 1 is taken as the nearer end, which keeps the level and the weighted
// sums of the centroid within range.
int thresholdLevel(double fraction) {
    return static_cast<int>(std::trunc(std::clamp(fraction * kFullScale, 0.0, 1.0 * kFullScale)));
}

struct Centroid {
    double x = 0;
    double y = 0;
};

// The centroid of the samples' excess over the threshold, rows counted upwards
// from the bottom. With a plane of at most 10^8 samples and at least 31 rows,
// the weighted sums stay below 65535 * 10^8 * 1.7 * 10^6 and fit 64 bits.
std::optional<Centroid> brightCentroid(const SunSearchPlane& plane, int threshold) {
    uint64_t weight = 0;
    uint64_t weightedX = 0;
    uint64_t weightedY = 0;
    for (int y = 0; y < plane.height; ++y) {
        const uint16_t* row =
            plane.samples + static_cast<size_t>(plane.height - 1 - y) * plane.width;
        uint64_t rowWeight = 0;
        uint64_t rowWeightedX = 0;
        for (int x = 0; x < plane.width; ++x) {
            const uint32_t excess =
                row[x] > threshold ? static_cast<uint32_t>(row[x] - threshold) : 0;
            rowWeight += excess;
            rowWeightedX += static_cast<uint64_t>(excess) * static_cast<uint64_t>(x);
        }
        weight += rowWeight;
        weightedX += rowWeightedX;
        weightedY += rowWeight * static_cast<uint64_t>(y);
    }
    if (weight == 0) {
        return std::nullopt;
    }
    return Centroid{static_cast<double>(weightedX) / static_cast<double>(weight),
                    static_cast<double>(weightedY) / static_cast<double>(weight)};
}

// How many of the 49 points on the circle of radius r around the centre lie on
// samples above the threshold. The angle is accumulated step by step, so its
// last value falls a hair short of 2 pi and the direction 0 is counted twice.
int brightPointsOnCircle(const SunSearchPlane& plane, Centroid centre, int radius, int threshold) {
    constexpr double kAngleStep = std::numbers::pi / 24;
    int count = 0;
    for (double angle = 0; angle < 2 * std::numbers::pi; angle += kAngleStep) {
        const auto x = static_cast<int>(std::trunc(centre.x + radius * std::cos(angle)));
        const auto y = static_cast<int>(std::trunc(centre.y + radius * std::sin(angle)));
        if (plane.at(x, y) > threshold) {
            ++count;
        }
    }
    return count;
}

// A whole disc: its centre is the centroid of the bright samples, its radius the
// last one from 5 up whose circle has at least 8 bright points.
std::optional<FITSSun> findWholeDisc(const SunSearchPlane& plane, int threshold) {
    // The centre must lie more than 15 pixels inside every edge.
    if (plane.width <= 3 * kEdgeMargin || plane.height <= 3 * kEdgeMargin) {
        return std::nullopt;
    }
    const auto centre = brightCentroid(plane, threshold);
    if (!centre) {
        return std::nullopt;
    }
    const double room = std::min({centre->x - kEdgeMargin, plane.width - centre->x - kEdgeMargin,
                                  centre->y - kEdgeMargin, plane.height - centre->y - kEdgeMargin});
    // Every circle tried has a radius below the room, so it stays inside the plane.
    int radius = kFirstRadius;
    if (!(room > radius)) {
        return std::nullopt;
    }
    while (brightPointsOnCircle(plane, *centre, radius, threshold) >= kBrightPointsOnRim) {
        ++radius;
        if (!(room > radius)) {
            return std::nullopt;  // the disc reaches the border
        }
    }
    const int discRadius = radius - 1;
    if (discRadius < kFirstRadius) {
        return std::nullopt;
    }
    return FITSSun::sunWithX(centre->x, centre->y, 2.0 * discRadius);
}

// A disc of the given diameter, wherever its bright part lies.
std::optional<FITSSun> findDiscOfDiameter(const SunSearchPlane& plane, double diameter,
                                          int threshold) {
    const double radius = std::trunc(0.5 * diameter);
    // A disc too small to hold a sample, or too large to leave a trial centre.
    if (!(radius >= 1) || 2 * radius + 10 >= plane.width || 2 * radius + 10 >= plane.height) {
        return std::nullopt;
    }
    const auto centre = findDiscOfRadius(plane, static_cast<int>(radius), threshold);
    if (!centre) {
        return std::nullopt;
    }
    return FITSSun::sunWithX(centre->x, centre->y, diameter);
}

}  // namespace

std::optional<FITSSun> FITSImage::findSun(double diameter, double treshold, int mode) const {
    if (gray_.empty() || std::isnan(treshold)) {
        return std::nullopt;
    }
    const SunSearchPlane plane{gray_.data(), width_, height_};
    const int threshold = thresholdLevel(treshold);
    switch (mode) {
        case 0:
            return findWholeDisc(plane, threshold);
        case 1:
            return findDiscOfDiameter(plane, diameter, threshold);
        default:
            return std::nullopt;
    }
}
