#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "image/FITSImage.h"

namespace {

constexpr int kBinCount = 1001;
constexpr int kLastBin = kBinCount - 1;
constexpr int kSampleStride = 3;
constexpr double kClipFraction = 0.003;
constexpr int kHistogramWidth = 143;
constexpr int kHistogramHeight = 70;
constexpr int kBinsPerColumn = 7;
const QColor kHistogramFill(128, 128, 128);

using Bins = std::array<uint64_t, kBinCount>;

// How often each 16-bit value occurs among the sampled pixels, together with
// the extremes and the sum the statistics need.
struct SampledValues {
    std::vector<uint32_t> counts = std::vector<uint32_t>(65536, 0);
    int min = 65535;
    int max = 0;
    uint64_t sum = 0;
};

// Gray image: min, max and sum follow from the value counts. Runs of equal
// samples are common (sky background), so alternate samples go to two tables
// that are added up afterwards, which keeps consecutive increments independent.
SampledValues sampleGray(const uint16_t* gray, size_t count) {
    SampledValues values;
    std::vector<uint32_t> alternate(65536, 0);
    uint32_t* counts = values.counts.data();
    uint32_t* others = alternate.data();
    size_t index = 0;
    for (; index + kSampleStride < count; index += 2 * kSampleStride) {
        ++counts[gray[index]];
        ++others[gray[index + kSampleStride]];
    }
    if (index < count) {
        ++counts[gray[index]];
    }
    for (int value = 0; value < 65536; ++value) {
        const uint32_t occurrences = counts[value] += others[value];
        if (occurrences != 0) {
            values.min = std::min(values.min, value);
            values.max = value;
            values.sum += static_cast<uint64_t>(value) * occurrences;
        }
    }
    return values;
}

// Colour image: min and max cover the three planes, the sum takes the red
// plane, and the binned value is the integer mean of the three samples.
SampledValues sampleColour(const uint16_t* red, const uint16_t* green, const uint16_t* blue,
                           size_t count) {
    SampledValues values;
    uint32_t* counts = values.counts.data();
    int min = 65535;
    int max = 0;
    uint64_t sum = 0;
    for (size_t index = 0; index < count; index += kSampleStride) {
        const int r = red[index];
        const int g = green[index];
        const int b = blue[index];
        min = std::min({min, r, g, b});
        max = std::max({max, r, g, b});
        sum += static_cast<uint64_t>(r);
        ++counts[(r + g + b) / 3];
    }
    values.min = min;
    values.max = max;
    values.sum = sum;
    return values;
}

// The bin of a value between min and max. A flat image has step 0: everything
// falls into bin 0.
int binOf(int value, int min, float step) {
    if (!(step > 0)) {
        return 0;
    }
    // The quotient is at least 0 and below 2^31 (step is at least 1 / 1000), so
    // rounding half away from zero is the whole part plus one for a fraction of
    // at least a half; the fraction is exact. (This runs for every distinct value
    // in the frame: a library call per value was a large part of the histogram.)
    const float quotient = static_cast<float>(value - min) / step;
    const auto whole = static_cast<int>(quotient);
    const int bin = whole + (quotient - static_cast<float>(whole) >= 0.5F ? 1 : 0);
    return std::min(bin, kLastBin);
}

Bins binValues(const SampledValues& values, float step) {
    Bins bins{};
    for (int value = values.min; value <= values.max; ++value) {
        const uint32_t occurrences = values.counts[value];
        if (occurrences != 0) {
            bins[binOf(value, values.min, step)] += occurrences;
        }
    }
    return bins;
}

// The histogram as a filled curve of the logarithm of the bin counts, seven
// bins to a column: the area under the polyline through (column, height) from
// (0, 0) to (143, 0), y up from the bottom edge. The picture is small, so the
// area is filled directly, column by column: a pixel is filled when its centre
// lies under the curve (the curve is a straight segment across each column).
// Drawing the jagged curve of a narrow-range frame through a general path
// rasteriser cost milliseconds per frame.
QImage drawHistogram(const Bins& bins) {
    const uint64_t largest = *std::max_element(bins.begin(), bins.end());
    const double scale = (std::log(static_cast<double>(largest) + 2) - 1) / 67;

    std::array<double, kHistogramWidth + 1> heights{};  // the last one closes at 0
    for (int column = 0; column < kHistogramWidth; ++column) {
        double level = 0;
        for (int offset = 0; offset < kBinsPerColumn; ++offset) {
            const int bin = column * kBinsPerColumn + offset;
            level = std::max(level, std::log(static_cast<double>(bins[bin]) + 2));
        }
        heights[column] = scale > 0 ? (level - 1) / scale : 0;
    }

    QImage picture(kHistogramWidth, kHistogramHeight, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    const QRgb fill = kHistogramFill.rgba();
    for (int column = 0; column < kHistogramWidth; ++column) {
        const double top = (heights[column] + heights[column + 1]) / 2;
        for (int rowFromBottom = 0; rowFromBottom < kHistogramHeight; ++rowFromBottom) {
            if (!(rowFromBottom + 0.5 < top)) {
                break;
            }
            auto* line =
                reinterpret_cast<QRgb*>(picture.scanLine(kHistogramHeight - 1 - rowFromBottom));
            line[column] = fill;
        }
    }
    return picture;
}

}  // namespace

void FITSImage::histogram() {
    const std::lock_guard lock(statisticsMutex_);
    statisticsPending_.store(false, std::memory_order_release);
    computeStatistics();
}

void FITSImage::settlePendingStatistics() const {
    const std::lock_guard lock(statisticsMutex_);
    if (statisticsPending_.load(std::memory_order_relaxed)) {
        computeStatistics();
        statisticsPending_.store(false, std::memory_order_release);
    }
}

void FITSImage::computeStatistics() const {
    const bool colour = !red_.empty() && !green_.empty() && !blue_.empty();
    if (!colour && gray_.empty()) {
        histogramImage_ = QImage();
        return;
    }
    const size_t count = pixelCount();
    const SampledValues values = colour
                                     ? sampleColour(red_.data(), green_.data(), blue_.data(), count)
                                     : sampleGray(gray_.data(), count);
    min_ = values.min;
    max_ = values.max;
    average_ = 3.0 * static_cast<double>(values.sum) / static_cast<double>(count);

    const auto step = static_cast<float>((max_ - min_) / 1000);
    const Bins bins = binValues(values, step);

    const auto clipCount = static_cast<uint64_t>(static_cast<double>(count) * kClipFraction);
    uint64_t running = 0;
    for (int bin = 0; bin <= kLastBin; ++bin) {
        running += bins[bin];
        if (running > clipCount) {
            autoBlack_ = static_cast<double>(static_cast<float>(bin) * step) + min_;
            break;
        }
    }
    running = 0;
    for (int bin = kLastBin; bin >= 0; --bin) {
        running += bins[bin];
        if (running > clipCount) {
            autoWhite_ = static_cast<double>(static_cast<float>(bin) * step) + min_;
            break;
        }
    }
    histogramImage_ = drawHistogram(bins);
}
