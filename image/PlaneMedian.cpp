#include "image/PlaneMedian.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace plane_median {

namespace {

constexpr int kMedianBinCount = 1001;

}  // namespace

double estimate(std::span<const uint16_t> samples) {
    if (samples.empty()) {
        return -1;
    }
    // Exact integer sums keep the mean and deviation of large frames accurate;
    // the estimate itself is then worked out in single precision.
    uint64_t sum = 0;
    uint64_t sumOfSquares = 0;
    for (const uint16_t sample : samples) {
        sum += sample;
        sumOfSquares += static_cast<uint64_t>(sample) * sample;
    }
    const double count = static_cast<double>(samples.size());
    const double exactMean = static_cast<double>(sum) / count;
    const auto mean = static_cast<float>(exactMean);
    const auto deviation = static_cast<float>(std::sqrt(
        std::max(0.0, static_cast<double>(sumOfSquares) / count - exactMean * exactMean)));
    if (!(deviation > 0)) {
        return mean;  // every sample has the same value
    }
    const float low = mean - deviation;
    const float high = mean + deviation;
    const float binsPerUnit = 1000 / (2 * deviation);

    uint64_t below = 0;
    std::array<uint64_t, kMedianBinCount> bins{};
    for (const uint16_t sample : samples) {
        const auto value = static_cast<float>(sample);
        if (value < low) {
            ++below;
        } else if (value < high) {
            const float bin = (value - low) * binsPerUnit;
            ++bins[bin >= kMedianBinCount - 1 ? kMedianBinCount - 1 : static_cast<int>(bin)];
        }
    }

    const uint64_t total = samples.size();
    const uint64_t target = total % 2 == 1 ? (total + 1) / 2 : total / 2;
    uint64_t running = below;
    for (int bin = 0; bin < kMedianBinCount; ++bin) {
        running += bins[bin];
        if (running < target) {
            continue;
        }
        if (total % 2 == 1) {
            return low + (static_cast<float>(bin) + 0.5f) / binsPerUnit;
        }
        int next = bin;
        if (running == target) {
            // The middle pair straddles this bin and the next one that holds samples.
            for (int later = bin + 1; later < kMedianBinCount; ++later) {
                if (bins[later] != 0) {
                    next = later;
                    break;
                }
            }
        }
        return low + static_cast<float>(bin + next + 1) / (2 * binsPerUnit);
    }
    return -1;
}

}  // namespace plane_median
