// The disc search by counting with prefix sums: each row of a trial circle is
// one run of columns, so its bright samples are the difference of two running
// counts. The coarse search counts on the lattice of every 8th sample, the fine
// search on the bright samples of the region around the best position.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/SunDiscSearch.h"
#include "image/SunDiscSearchSteps.h"

namespace {

using sun_disc_search::kBorder;
using sun_disc_search::kCoarseStep;
using sun_disc_search::kFineReach;

// The largest w >= 0 with w * w <= value.
int64_t integerSquareRoot(int64_t value) {
    auto root = static_cast<int64_t>(std::sqrt(static_cast<double>(value)));
    while (root * root > value) {
        --root;
    }
    while ((root + 1) * (root + 1) <= value) {
        ++root;
    }
    return root;
}

// Half the width of the circle of radius R in the row dy from its centre: the
// columns dx with dx * dx + dy * dy <= R * R are -w ... w.
int halfWidth(int radius, int dy) {
    const int64_t r = radius;
    return static_cast<int>(integerSquareRoot(r * r - static_cast<int64_t>(dy) * dy));
}

// Running counts of bright samples along rows: entry (row, k) counts the
// bright samples of columns firstColumn ... firstColumn + k - 1.
class BrightRunningCounts {
  public:
    int count(int row, int firstColumn, int lastColumn) const {
        const int* counts = rowCounts(row);
        return counts[lastColumn + 1 - firstColumn_] - counts[firstColumn - firstColumn_];
    }
    // The running counts of a row, entry k for the columns before firstColumn + k.
    const int* rowCounts(int row) const {
        return &counts_[static_cast<size_t>(row - firstRow_) * stride_];
    }

    bool covers(int firstColumn, int lastColumn, int firstRow, int lastRow) const {
        return firstColumn >= firstColumn_ && lastColumn < firstColumn_ + columns_ &&
               firstRow >= firstRow_ && lastRow < firstRow_ + rows_;
    }

    // Counts the samples above the threshold of the given columns and rows of
    // the lattice whose step is `step`, from (origin, origin): lattice column q
    // is the plane's column origin + step * q, lattice row p its row origin + step * p.
    void build(const SunSearchPlane& plane, int threshold, int step, int origin, int firstColumn,
               int lastColumn, int firstRow, int lastRow) {
        firstColumn_ = firstColumn;
        firstRow_ = firstRow;
        columns_ = lastColumn - firstColumn + 1;
        rows_ = lastRow - firstRow + 1;
        stride_ = static_cast<size_t>(columns_) + 1;
        counts_.assign(stride_ * static_cast<size_t>(rows_), 0);
        for (int row = 0; row < rows_; ++row) {
            const int planeRow = origin + step * (firstRow + row);
            const uint16_t* samples = plane.samples +
                                      static_cast<size_t>(plane.height - 1 - planeRow) *
                                          static_cast<size_t>(plane.width) +
                                      static_cast<size_t>(origin + step * firstColumn);
            int* counts = &counts_[static_cast<size_t>(row) * stride_];
            int running = 0;
            for (int column = 0; column < columns_; ++column) {
                running += samples[static_cast<size_t>(step) * column] > threshold ? 1 : 0;
                counts[column + 1] = running;
            }
        }
    }

  private:
    std::vector<int> counts_;
    size_t stride_ = 0;
    int firstColumn_ = 0;
    int firstRow_ = 0;
    int columns_ = 0;
    int rows_ = 0;
};

// The runs of lattice offsets a (columns) of each lattice row b of the coarse
// trial circle: the samples (x - R + 8a, y - R + 8b) with 8a < 2R, 8b < 2R and
// (8a - R)^2 + (8b - R)^2 <= R^2.
struct LatticeRun {
    int first = 0;
    int last = -1;
};

std::vector<LatticeRun> coarseCircleRuns(int radius) {
    const int lastOffset = (2 * radius - 1) / kCoarseStep;
    std::vector<LatticeRun> runs(static_cast<size_t>(lastOffset) + 1);
    for (int b = 0; b <= lastOffset; ++b) {
        const int w = halfWidth(radius, kCoarseStep * b - radius);
        // R - w <= 8a <= R + w
        const int first = (radius - w + kCoarseStep - 1) / kCoarseStep;
        const int last = std::min((radius + w) / kCoarseStep, lastOffset);
        runs[b] = {first, last};
    }
    return runs;
}

// Counts the bright lattice samples of the coarse trial circles a whole row of
// centres at a time (the coarse search asks for them in rows), adding each run
// of the circle to every centre of the row in one pass.
class CoarseCircleCounter {
  public:
    CoarseCircleCounter(const SunSearchPlane& plane, int radius, int threshold)
        : radius_(radius),
          runs_(coarseCircleRuns(radius)),
          rowCounts_(static_cast<size_t>((plane.width - 2 * (radius + kBorder) + kCoarseStep - 1) /
                                         kCoarseStep)) {
        // Every lattice sample of every trial circle lies on the lattice of the
        // columns and rows 5 + 8k inside the plane.
        const int latticeColumns = (plane.width - 1 - kBorder) / kCoarseStep + 1;
        const int latticeRows = (plane.height - 1 - kBorder) / kCoarseStep + 1;
        lattice_.build(plane, threshold, kCoarseStep, kBorder, 0, latticeColumns - 1, 0,
                       latticeRows - 1);
    }

    int operator()(int x, int y) {
        // The circle's first lattice column and row.
        const int column = (x - radius_ - kBorder) / kCoarseStep;
        const int row = (y - radius_ - kBorder) / kCoarseStep;
        if (row != countedRow_) {
            countRow(row);
        }
        return rowCounts_[static_cast<size_t>(column)];
    }

  private:
    void countRow(int row) {
        std::fill(rowCounts_.begin(), rowCounts_.end(), 0);
        for (size_t b = 0; b < runs_.size(); ++b) {
            const LatticeRun run = runs_[b];
            if (run.first > run.last) {
                continue;
            }
            const int* counts = lattice_.rowCounts(row + static_cast<int>(b));
            const int* right = counts + run.last + 1;
            const int* left = counts + run.first;
            int* totals = rowCounts_.data();
            for (size_t centre = 0; centre < rowCounts_.size(); ++centre) {
                totals[centre] += right[centre] - left[centre];
            }
        }
        countedRow_ = row;
    }

    int radius_;
    std::vector<LatticeRun> runs_;
    BrightRunningCounts lattice_;
    std::vector<int> rowCounts_;
    int countedRow_ = -1;
};

// Counts the bright samples of the circles of the fine search, keeping running
// counts for a region around the trial centres and rebuilding them further out
// when the best position wanders off.
class FineCircleCounter {
  public:
    FineCircleCounter(const SunSearchPlane& plane, int radius, int threshold)
        : plane_(plane), radius_(radius), threshold_(threshold) {
        halfWidths_.reserve(2 * static_cast<size_t>(radius));
        for (int dy = -radius; dy < radius; ++dy) {
            halfWidths_.push_back(halfWidth(radius, dy));
        }
    }

    // The circle's rows y - R ... y + R - 1 and columns x - R ... x + R - 1,
    // clipped to the plane.
    int operator()(int x, int y) {
        const int firstRow = std::max(y - radius_, 0);
        const int lastRow = std::min(y + radius_ - 1, plane_.height - 1);
        const int firstColumn = std::max(x - radius_, 0);
        const int lastColumn = std::min(x + radius_ - 1, plane_.width - 1);
        if (firstRow > lastRow || firstColumn > lastColumn) {
            return 0;
        }
        if (!counts_.covers(firstColumn, lastColumn, firstRow, lastRow)) {
            counts_.build(plane_, threshold_, 1, 0, std::max(firstColumn - kMargin, 0),
                          std::min(lastColumn + kMargin, plane_.width - 1),
                          std::max(firstRow - kMargin, 0),
                          std::min(lastRow + kMargin, plane_.height - 1));
        }
        int count = 0;
        for (int row = firstRow; row <= lastRow; ++row) {
            const int w = halfWidths_[static_cast<size_t>(row - y + radius_)];
            const int first = std::max(x - w, firstColumn);
            const int last = std::min(x + w, lastColumn);
            if (first <= last) {
                count += counts_.count(row, first, last);
            }
        }
        return count;
    }

  private:
    // Room around the first window of the fine search: it covers every centre
    // within 8 pixels of where it starts plus as much again for moves.
    static constexpr int kMargin = 2 * kFineReach;

    const SunSearchPlane& plane_;
    int radius_;
    int threshold_;
    std::vector<int> halfWidths_;
    BrightRunningCounts counts_;
};

}  // namespace

std::optional<DiscCentre> findDiscOfRadius(const SunSearchPlane& plane, int radius, int threshold) {
    if (radius + kBorder >= plane.width - radius - kBorder ||
        radius + kBorder >= plane.height - radius - kBorder) {
        return std::nullopt;  // no trial centre, so no bright sample either
    }
    const auto coarse = sun_disc_search::coarseSearch(
        plane.width, plane.height, radius, CoarseCircleCounter(plane, radius, threshold));
    if (!coarse) {
        return std::nullopt;
    }
    FineCircleCounter countAt(plane, radius, threshold);
    return sun_disc_search::fineSearch(*coarse, countAt);
}
