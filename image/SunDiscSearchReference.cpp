#include <algorithm>
#include <cstdint>

#include "image/SunDiscSearch.h"
#include "image/SunDiscSearchSteps.h"

namespace {

bool insideCircle(int64_t dx, int64_t dy, int64_t radius) {
    return dx * dx + dy * dy <= radius * radius;
}

// Lattice samples (x - R + 8a, y - R + 8b) of the square around (x, y); the
// coarse search keeps its centres far enough from the edges for all of them to
// lie inside the plane.
int countCoarse(const SunSearchPlane& plane, int radius, int threshold, int x, int y) {
    using sun_disc_search::kCoarseStep;
    int count = 0;
    for (int dy = -radius; dy < radius; dy += kCoarseStep) {
        for (int dx = -radius; dx < radius; dx += kCoarseStep) {
            if (insideCircle(dx, dy, radius) && plane.at(x + dx, y + dy) > threshold) {
                ++count;
            }
        }
    }
    return count;
}

// Every sample of rows y - R ... y + R - 1 and columns x - R ... x + R - 1 that
// lies inside the circle and inside the plane.
int countFine(const SunSearchPlane& plane, int radius, int threshold, int x, int y) {
    const int firstRow = std::max(y - radius, 0);
    const int lastRow = std::min(y + radius - 1, plane.height - 1);
    const int firstColumn = std::max(x - radius, 0);
    const int lastColumn = std::min(x + radius - 1, plane.width - 1);
    int count = 0;
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = firstColumn; column <= lastColumn; ++column) {
            if (insideCircle(column - x, row - y, radius) && plane.at(column, row) > threshold) {
                ++count;
            }
        }
    }
    return count;
}

}  // namespace

std::optional<DiscCentre> findDiscOfRadiusReference(const SunSearchPlane& plane, int radius,
                                                    int threshold) {
    const auto coarse = sun_disc_search::coarseSearch(
        plane.width, plane.height, radius,
        [&](int x, int y) { return countCoarse(plane, radius, threshold, x, y); });
    if (!coarse) {
        return std::nullopt;
    }
    return sun_disc_search::fineSearch(
        *coarse, [&](int x, int y) { return countFine(plane, radius, threshold, x, y); });
}
