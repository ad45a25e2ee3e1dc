#include <algorithm>
#include <array>
#include <cmath>

#include "image/FITSImage.h"
#include "image/StarWindow.h"

namespace {

// The detection kernel sums the 9 x 9 window in nine groups of offsets
// (dx columns to the right, dr memory rows downwards).
enum Group : uint8_t { kCentre, kG1, kG2, kG3, kG4, kG5, kG6, kG7, kG8, kGroupCount };

constexpr int kHalfWindow = StarWindow::kHalf;
constexpr int kWindow = StarWindow::kSize;

constexpr Group groupOfOffset(int dx, int dr) {
    const int ax = dx < 0 ? -dx : dx;
    const int ar = dr < 0 ? -dr : dr;
    if (ax == 0 && ar == 0) {
        return kCentre;
    }
    if (ax + ar == 1) {
        return kG1;
    }
    if (ax == 1 && ar == 1) {
        return kG2;
    }
    if ((ax == 2 && ar == 0) || (ax == 0 && ar == 2)) {
        return kG3;
    }
    if ((ax == 1 && ar == 2) || (ax == 2 && ar == 1)) {
        return kG4;
    }
    if (ax == 2 && ar == 2) {
        return kG5;
    }
    if ((ax == 3 && ar == 0) || (ax == 0 && ar == 3)) {
        return kG6;
    }
    // Six of the eight samples at that distance: (+3, -1) and (+3, +1) are
    // weighed with the outer ring.
    if ((ax == 1 && ar == 3) || (dx == -3 && ar == 1)) {
        return kG7;
    }
    return kG8;
}

constexpr auto kGroupOfSample = [] {
    std::array<std::array<Group, kWindow>, kWindow> groups{};
    for (int dr = -kHalfWindow; dr <= kHalfWindow; ++dr) {
        for (int dx = -kHalfWindow; dx <= kHalfWindow; ++dx) {
            groups[dr + kHalfWindow][dx + kHalfWindow] = groupOfOffset(dx, dr);
        }
    }
    return groups;
}();

constexpr std::array<double, kGroupCount> kGroupWeight{0.906, 0.584,  0.365,  0.117, 0.049,
                                                       -0.05, -0.064, -0.074, -0.094};
// The counts the score expects of each group; they add up to 85, not 81.
constexpr std::array<int, kGroupCount> kNominalCount{1, 4, 4, 4, 8, 4, 4, 8, 48};
constexpr double kNominalSampleCount = 85;
constexpr double kAcceptanceScore = 50;

// Star rows: the sample of (x, y) lies in memory row height - y.
double starScore(const uint16_t* plane, int width, int height, int x, int y) {
    std::array<int64_t, kGroupCount> sums{};
    int64_t total = 0;
    const int centreRow = height - y;
    for (int dr = -kHalfWindow; dr <= kHalfWindow; ++dr) {
        const uint16_t* row = plane + static_cast<size_t>(centreRow + dr) * width + x;
        const auto& groups = kGroupOfSample[dr + kHalfWindow];
        for (int dx = -kHalfWindow; dx <= kHalfWindow; ++dx) {
            const int value = row[dx];
            sums[groups[dx + kHalfWindow]] += value;
            total += value;
        }
    }
    const double mean = static_cast<double>(total) / kNominalSampleCount;
    double score = 0;
    for (int group = 0; group < kGroupCount; ++group) {
        score +=
            kGroupWeight[group] * (static_cast<double>(sums[group]) - kNominalCount[group] * mean);
    }
    return score;
}

// The whole numbers first..last (exclusive) of the candidate range around
// `centre` within `radius`, kept `margin` away from both ends of `extent`.
// Empty when the range is empty or the input is not a number.
struct CandidateRange {
    int first = 0;
    int last = 0;
    bool empty() const { return first >= last; }
};

CandidateRange candidateRange(double centre, int radius, int margin, int extent) {
    const double low = std::max(centre - radius, static_cast<double>(margin));
    const double high = std::min(static_cast<double>(extent - margin), centre + radius);
    if (!(low < high)) {
        return {};
    }
    return {static_cast<int>(std::trunc(low)), static_cast<int>(std::trunc(high))};
}

}  // namespace

std::optional<FITSStar> FITSImage::findStar(ImagePoint point, int radius) const {
    const uint16_t* plane = gray() ? gray() : red();
    if (!plane) {
        return std::nullopt;  // every candidate would score 0
    }
    // A radius below 5 still keeps every candidate's window inside the plane.
    const int margin = std::max(radius, kHalfWindow + 1);
    const CandidateRange columns = candidateRange(point.x, radius, margin, width_);
    const CandidateRange rows = candidateRange(point.y, radius, margin, height_);
    if (columns.empty() || rows.empty()) {
        return std::nullopt;
    }
    double bestScore = 0;
    int bestX = 0;
    int bestY = 0;
    for (int x = columns.first; x < columns.last; ++x) {
        for (int y = rows.first; y < rows.last; ++y) {
            const double score = starScore(plane, width_, height_, x, y);
            if (score > bestScore) {
                bestScore = score;
                bestX = x;
                bestY = y;
            }
        }
    }
    if (!(bestScore > kAcceptanceScore)) {
        return std::nullopt;
    }
    return FITSStar::starWithX(bestX, bestY, bestScore);
}

void FITSImage::updatePosition(FITSStar& star) const {
    const auto window = StarWindow::around(gray(), width_, height_, star.point());
    if (!window) {
        return;
    }
    const StarWindow::Centroid centroid = window->centroid();
    star.total = static_cast<double>(centroid.total);
    if (centroid.total > 0) {
        star.x = centroid.x;
        star.y = centroid.y;
    }  // a flat window has no centroid and keeps the position
}

std::vector<FITSStar> FITSImage::findStarsWithRadius(int radius) {
    clearMarkers();
    std::vector<FITSStar> stars;
    if (radius < 1) {
        return stars;  // no candidate, and no square tiling to walk
    }
    const int64_t side = 2 * static_cast<int64_t>(radius) + 1;
    for (int64_t left = 0; left + side < width_; left += side) {
        for (int64_t bottom = 0; bottom + side < height_; bottom += side) {
            const ImagePoint centre{static_cast<double>(left + radius),
                                    static_cast<double>(bottom + radius)};
            if (auto star = findStar(centre, radius)) {
                addMarker(star->point());
                stars.push_back(*star);
            }
        }
    }
    return stars;
}
