#include "image/FocusMaskSpikes.h"

#include <cmath>
#include <numbers>

namespace FocusMask {
namespace {

constexpr double kPi = std::numbers::pi;

double foldAngle(double angle) {
    angle = std::fmod(angle, kPi);
    return angle < 0 ? angle + kPi : angle;
}

// Levels with one spare column on the right, so that interpolating at the last
// column reads a sample of weight 0 inside the buffer.
class PaddedGrid {
  public:
    PaddedGrid(std::span<const float> levels, int n, bool transposed)
        : n_(n), stride_(n + 1), values_(static_cast<size_t>(n) * (n + 1), 0.0f) {
        for (int row = 0; row < n; ++row) {
            for (int column = 0; column < n; ++column) {
                const size_t source = transposed ? static_cast<size_t>(column) * n + row
                                                 : static_cast<size_t>(row) * n + column;
                values_[static_cast<size_t>(row) * stride_ + column] = levels[source];
            }
        }
    }

    int size() const { return n_; }
    const float* row(int index) const {
        return values_.data() + static_cast<size_t>(index) * stride_;
    }

  private:
    int n_;
    int stride_;
    std::vector<float> values_;
};

// Division rounding towards minus infinity.
int floorDivide(int numerator, int denominator) {
    const int quotient = numerator / denominator;
    return quotient * denominator > numerator ? quotient - 1 : quotient;
}

struct BestEnd {
    int end = 0;
    double strength = 0;
};

// The summed levels along the line from `start` on the top row to `end` on the
// bottom row, at the rows first ... last. The line crosses row `step` at column
// start + (end - start) step / count (count = n - 1, the line's extent), kept
// as a whole part and a remainder in counts so that it advances exactly from
// one row to the next; the level there is interpolated between the two pixels
// beside it.
double lineStrength(const PaddedGrid& grid, int start, int end, int first, int last) {
    const int count = grid.size() - 1;
    const float perCount = 1.0f / static_cast<float>(count);
    const int delta = end - start;
    const int columnStep = floorDivide(delta, count);  // -1 only for delta = -count
    const int remainderStep = delta - columnStep * count;
    const int offset = delta * first;
    int column = start + floorDivide(offset, count);
    int remainder = offset - floorDivide(offset, count) * count;
    double strength = 0;
    for (int step = first; step <= last; ++step) {
        const float* row = grid.row(step);
        const float fraction = static_cast<float>(remainder) * perCount;
        strength += row[column] + fraction * (row[column + 1] - row[column]);
        column += columnStep;
        remainder += remainderStep;
        if (remainder >= count) {
            remainder -= count;
            ++column;
        }
    }
    return strength;
}

// For every start column of the top row, the end column of the bottom row whose
// line is strongest (the first one of equal strengths). A line is sampled at
// the rows 1 ... count - 1 but for the middle third, count / 3 ... 2 (count / 3),
// where the star's bright core would outweigh its spikes.
std::vector<BestEnd> strongestLines(const PaddedGrid& grid) {
    const int n = grid.size();
    const int count = n - 1;
    const int skipFrom = count / 3;
    const int skipTo = 2 * (count / 3);
    std::vector<BestEnd> best(static_cast<size_t>(n));
    for (int start = 0; start < n; ++start) {
        BestEnd& winner = best[start];
        for (int end = 0; end < n; ++end) {
            const double strength = lineStrength(grid, start, end, 1, skipFrom - 1) +
                                    lineStrength(grid, start, end, skipTo + 1, count - 1);
            if (end == 0 || strength > winner.strength) {
                winner = {end, strength};
            }
        }
    }
    return best;
}

std::optional<Point> crossing(const Line& a, const Line& b) {
    const double ax = a.to.x - a.from.x;
    const double ay = a.to.y - a.from.y;
    const double bx = b.to.x - b.from.x;
    const double by = b.to.y - b.from.y;
    const double denominator = ax * by - ay * bx;
    if (std::abs(denominator) < 1e-12) {
        return std::nullopt;
    }
    const double along = ((b.from.x - a.from.x) * by - (b.from.y - a.from.y) * bx) / denominator;
    return Point{a.from.x + along * ax, a.from.y + along * ay};
}

}  // namespace

std::optional<Spikes> findSpikes(std::span<const float> levels, int n) {
    if (n < 3 || levels.size() < static_cast<size_t>(n) * n) {
        return std::nullopt;
    }
    const double last = n - 1;
    std::vector<Line> lines;
    lines.reserve(2 * static_cast<size_t>(n));
    // Top to bottom; the angle is taken as atan2(n, end - start).
    const auto downwards = strongestLines(PaddedGrid(levels, n, false));
    for (int start = 0; start < n; ++start) {
        const BestEnd& best = downwards[start];
        lines.push_back({{static_cast<double>(start), 0},
                         {static_cast<double>(best.end), last},
                         best.strength,
                         foldAngle(std::atan2(n, best.end - start))});
    }
    // Left to right, measured as top to bottom of the transposed picture.
    const auto across = strongestLines(PaddedGrid(levels, n, true));
    for (int start = 0; start < n; ++start) {
        const BestEnd& best = across[start];
        lines.push_back({{0, static_cast<double>(start)},
                         {last, static_cast<double>(best.end)},
                         best.strength,
                         foldAngle(std::atan2(best.end - start, n))});
    }

    Spikes spikes;
    spikes.main = lines.front();
    for (const Line& line : lines) {
        if (line.strength > spikes.main.strength) {
            spikes.main = line;
        }
    }
    if (!(spikes.main.strength > 0)) {
        return std::nullopt;  // a blank picture has no spikes
    }
    const auto keepStrongest = [](std::optional<Line>& kept, const Line& line) {
        if (line.strength > (kept ? kept->strength : 0)) {
            kept = line;
        }
    };
    for (const Line& line : lines) {
        const double turnedUp = foldAngle(line.angle - spikes.main.angle);
        const double turnedDown = foldAngle(spikes.main.angle - line.angle);
        if (turnedUp > kPi / 12 && turnedUp < kPi / 6) {
            keepStrongest(spikes.above, line);
        }
        if (turnedDown > kPi / 12 && turnedDown < kPi / 6) {
            keepStrongest(spikes.below, line);
        }
    }
    return spikes;
}

std::optional<double> offsetFromCrossing(const Spikes& spikes) {
    if (!spikes.above || !spikes.below) {
        return std::nullopt;
    }
    const auto centre = crossing(*spikes.above, *spikes.below);
    if (!centre) {
        return std::nullopt;
    }
    const Line& main = spikes.main;
    const double angle = foldAngle(std::atan2(main.to.y - main.from.y, main.to.x - main.from.x));
    const double normalX = std::sin(angle);
    const double normalY = -std::cos(angle);
    return (main.from.x - centre->x) * normalX + (main.from.y - centre->y) * normalY;
}

std::optional<double> sideSpikeOpening(const Spikes& spikes) {
    if (!spikes.above || !spikes.below) {
        return std::nullopt;
    }
    return foldAngle(spikes.above->angle - spikes.main.angle) +
           foldAngle(spikes.main.angle - spikes.below->angle);
}

}  // namespace FocusMask
