#pragma once

#include <numbers>
#include <optional>

#include "image/SunDiscSearch.h"

// The search order shared by the disc searches of SunDiscSearch.h. Both walk the
// trial centres in this order and differ only in how they count, so their
// results, ties included, are the same.
namespace sun_disc_search {

constexpr int kCoarseStep = 8;
constexpr int kBorder = 5;
constexpr int kFineReach = 8;

// Coarse search: trial centres from (R + 5, R + 5) in steps of 8 while they stay
// more than R + 5 from the right and top edges, rows in the outer loop. The first
// centre with the largest count wins; it must hold at least a fifth of the
// lattice samples of a whole disc. countAt(x, y) counts the bright lattice
// samples of the trial circle around (x, y).
template <typename CountAt>
std::optional<DiscCentre> coarseSearch(int width, int height, int radius, CountAt&& countAt) {
    int bestCount = 0;
    DiscCentre best;
    for (int y = radius + kBorder; y < height - radius - kBorder; y += kCoarseStep) {
        for (int x = radius + kBorder; x < width - radius - kBorder; x += kCoarseStep) {
            const int count = countAt(x, y);
            if (count > bestCount) {
                bestCount = count;
                best = {x, y};
            }
        }
    }
    const double wholeDiscShare =
        std::numbers::pi / 5 * (static_cast<double>(radius) * radius) / 64;
    if (static_cast<double>(bestCount) < wholeDiscShare) {
        return std::nullopt;
    }
    return best;
}

// Fine search: every centre from 8 below to 7 above the best position in both
// directions, rows in the outer loop; a strictly better centre becomes the best
// at once, and the window moves with it. countAt(x, y) counts the bright samples
// of the circle around (x, y).
template <typename CountAt>
DiscCentre fineSearch(DiscCentre best, CountAt&& countAt) {
    int bestCount = 0;
    for (int y = best.y - kFineReach; y <= best.y + kFineReach - 1; ++y) {
        for (int x = best.x - kFineReach; x <= best.x + kFineReach - 1; ++x) {
            const int count = countAt(x, y);
            if (count > bestCount) {
                bestCount = count;
                best = {x, y};
            }
        }
    }
    return best;
}

}  // namespace sun_disc_search
