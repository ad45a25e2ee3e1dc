#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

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
// from the bottom. The excess is summed per row and per column, and the column
// sums weighed by their column at the end, which keeps the pass over the plane
// to additions. Column sums are gathered in bands of 65536 rows and row sums in
// blocks of 65536 columns, so that 32-bit sums of 16-bit values cannot overflow.
// With a plane of at most 10^8 samples and at least 31 rows and columns, the
// weighted totals stay below 65535 * 10^8 * (10^8 / 31) / 2 < 2^64.
std::optional<Centroid> brightCentroid(const SunSearchPlane& plane, int threshold) {
    constexpr int kSpan = 65536;
    const auto level = static_cast<uint16_t>(threshold);  // 0 ... 65535
    const auto width = static_cast<size_t>(plane.width);
    std::vector<uint64_t> columnWeights(width, 0);
    std::vector<uint32_t> bandColumnWeights(width);
    uint64_t weight = 0;
    uint64_t weightedY = 0;
    for (int bandStart = 0; bandStart < plane.height; bandStart += kSpan) {
        const int bandEnd = std::min(bandStart + kSpan, plane.height);
        std::fill(bandColumnWeights.begin(), bandColumnWeights.end(), 0);
        uint32_t* columns = bandColumnWeights.data();
        for (int y = bandStart; y < bandEnd; ++y) {
            const uint16_t* row = plane.samples + static_cast<size_t>(plane.height - 1 - y) * width;
            uint64_t rowWeight = 0;
            for (size_t blockStart = 0; blockStart < width; blockStart += kSpan) {
                const size_t blockEnd = std::min(blockStart + kSpan, width);
                uint32_t blockWeight = 0;
                for (size_t x = blockStart; x < blockEnd; ++x) {
                    const uint16_t excess =
                        row[x] > level ? static_cast<uint16_t>(row[x] - level) : 0;
                    columns[x] += excess;
                    blockWeight += excess;
                }
                rowWeight += blockWeight;
            }
            weight += rowWeight;
            weightedY += rowWeight * static_cast<uint64_t>(y);
        }
        for (size_t x = 0; x < width; ++x) {
            columnWeights[x] += bandColumnWeights[x];
        }
    }
    if (weight == 0) {
        return std::nullopt;
    }
    uint64_t weightedX = 0;
    for (size_t x = 0; x < width; ++x) {
        weightedX += columnWeights[x] * x;
    }
    return Centroid{static_cast<double>(weightedX) / static_cast<double>(weight),
                    static_cast<double>(weightedY) / static_cast<double>(weight)};
}

struct Direction {
    double cosine = 0;
    double sine = 0;
};

// The 49 directions of the rim test: the angle is accumulated step by step from
// 0 while it is below 2 pi, so its last value falls a hair short of 2 pi and
// the direction 0 is counted twice.
const std::vector<Direction>& rimDirections() {
    static const std::vector<Direction> directions = [] {
        constexpr double kAngleStep = std::numbers::pi / 24;
        std::vector<Direction> list;
        for (double angle = 0; angle < 2 * std::numbers::pi; angle += kAngleStep) {
            list.push_back({std::cos(angle), std::sin(angle)});
        }
        return list;
    }();
    return directions;
}

// How many of the rim points of the circle of radius r around the centre lie on
// samples above the threshold.
int brightPointsOnCircle(const SunSearchPlane& plane, Centroid centre, int radius, int threshold) {
    int count = 0;
    for (const Direction direction : rimDirections()) {
        const auto x = static_cast<int>(std::trunc(centre.x + radius * direction.cosine));
        const auto y = static_cast<int>(std::trunc(centre.y + radius * direction.sine));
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
