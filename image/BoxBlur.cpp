#include "image/BoxBlur.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace box_blur {

namespace {

// round(sum / (2r + 1)) for a non-negative sum: the divisor is odd, so a
// quotient never ends in exactly one half.
uint16_t roundedMean(int64_t sum, int radius) {
    return static_cast<uint16_t>((sum + radius) / (2 * static_cast<int64_t>(radius) + 1));
}

// The running average of one line of `count` samples `stride` apart, from
// `source` into `target`; positions before the start read the first sample and
// positions past the end the last one.
void averageLine(const uint16_t* source, uint16_t* target, int count, std::ptrdiff_t stride,
                 int radius) {
    const auto sample = [&](int64_t position) {
        return static_cast<int64_t>(source[std::clamp<int64_t>(position, 0, count - 1) * stride]);
    };
    int64_t sum = (static_cast<int64_t>(radius) + 1) * sample(0);
    for (int64_t position = 0; position < radius; ++position) {
        sum += sample(position);
    }
    for (int position = 0; position < count; ++position) {
        sum += sample(static_cast<int64_t>(position) + radius) -
               sample(static_cast<int64_t>(position) - radius - 1);
        target[position * stride] = roundedMean(sum, radius);
    }
}

void averageRows(const std::vector<uint16_t>& source, std::vector<uint16_t>& target, int width,
                 int height, int radius) {
    for (int row = 0; row < height; ++row) {
        const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(row) * width;
        averageLine(source.data() + start, target.data() + start, width, 1, radius);
    }
}

// Columns are averaged all at once, row by row, so the plane is read in memory
// order instead of one column at a time.
void averageColumns(const std::vector<uint16_t>& source, std::vector<uint16_t>& target, int width,
                    int height, int radius) {
    const auto row = [&](int64_t index) {
        return source.data() + std::clamp<int64_t>(index, 0, height - 1) * width;
    };
    std::vector<int64_t> sums(static_cast<size_t>(width));
    const uint16_t* first = row(0);
    for (int column = 0; column < width; ++column) {
        sums[column] = (static_cast<int64_t>(radius) + 1) * first[column];
    }
    for (int64_t index = 0; index < radius; ++index) {
        const uint16_t* samples = row(index);
        for (int column = 0; column < width; ++column) {
            sums[column] += samples[column];
        }
    }
    for (int index = 0; index < height; ++index) {
        const uint16_t* entering = row(static_cast<int64_t>(index) + radius);
        const uint16_t* leaving = row(static_cast<int64_t>(index) - radius - 1);
        uint16_t* out = target.data() + static_cast<std::ptrdiff_t>(index) * width;
        for (int column = 0; column < width; ++column) {
            sums[column] += static_cast<int64_t>(entering[column]) - leaving[column];
            out[column] = roundedMean(sums[column], radius);
        }
    }
}

}  // namespace

Radii radiiForSigma(int sigma) {
    const double variance = static_cast<double>(sigma) * sigma;
    const double ideal = std::sqrt(4 * variance + 1);
    auto lower = static_cast<int64_t>(std::floor(ideal));
    if (lower % 2 == 0) {
        --lower;
    }
    const double wl = static_cast<double>(lower);
    const double lowerCount =
        std::round((12 * variance - 3 * wl * wl - 12 * wl - 9) / (-4 * wl - 4));
    Radii radii{};
    for (int box = 0; box < 3; ++box) {
        const int64_t boxWidth = box < lowerCount ? lower : lower + 2;
        radii[box] = static_cast<int>((boxWidth - 1) / 2);
    }
    return radii;
}

void blur(std::vector<uint16_t>& plane, int width, int height, const Radii& radii) {
    if (plane.empty()) {
        return;
    }
    std::vector<uint16_t> scratch(plane.size());
    for (const int radius : radii) {
        if (radius <= 0) {
            continue;  // a box of one sample changes nothing
        }
        averageRows(plane, scratch, width, height, radius);
        averageColumns(scratch, plane, width, height, radius);
    }
}

}  // namespace box_blur
