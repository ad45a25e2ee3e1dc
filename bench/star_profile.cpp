// Star measurements beyond the guide loop: the profile fit of one star and the
// focusing-mask analysis, whose line search grows with the cube of the picture.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>

#include "image/FITSImage.h"

namespace {

constexpr int kSize = 400;

// Noise around 1000 and, at (200, 200), a star of the given widths and angle
// (image coordinates, y up), or the spikes of a focusing mask.
std::shared_ptr<FITSImage> frame(double sx, double sy, double angle, bool spikes) {
    std::mt19937 random(3);
    std::normal_distribution<double> noise(1000, 30);
    FITSImage::Plane plane(static_cast<size_t>(kSize) * kSize);
    const double spikeAngles[] = {std::numbers::pi / 2, std::numbers::pi / 2 + 0.35,
                                  std::numbers::pi / 2 - 0.35};
    for (int row = 0; row < kSize; ++row) {
        for (int column = 0; column < kSize; ++column) {
            const double dx = column - 200.0;
            const double dy = (kSize - row) - 200.0;
            double value = noise(random);
            if (spikes) {
                for (const double spike : spikeAngles) {
                    const double across = dx * std::sin(spike) - dy * std::cos(spike);
                    value += 10000 * std::exp(-across * across / 2);
                }
            } else {
                const double along = dx * std::cos(angle) + dy * std::sin(angle);
                const double across = -dx * std::sin(angle) + dy * std::cos(angle);
                value +=
                    20000 *
                    std::exp(-(along * along / (2 * sx * sx) + across * across / (2 * sy * sy)));
            }
            plane[static_cast<size_t>(row) * kSize + column] =
                static_cast<uint16_t>(std::clamp(value, 0.0, 65535.0));
        }
    }
    auto image = FITSImage::withPixels(kSize, kSize, std::move(plane));
    image->setBlack(1000);
    image->setWhite(11000);
    return image;
}

// Range 0: a round star; 1: an elongated one, whose minor-width search runs
// longest.
void BM_UpdatePSF(benchmark::State& state) {
    const bool elongated = state.range(0) != 0;
    const auto image = elongated ? frame(2.2, 1.0, 0.6, false) : frame(1.4, 1.4, 0, false);
    for (auto _ : state) {
        FITSStar star = FITSStar::starWithX(200, 200, 0);
        image->updatePSF(star);
        benchmark::DoNotOptimize(star);
    }
}

// Range 0: the picture's half size s (a picture of 2 s + 1 pixels a side).
void BM_FocusMaskAnalysis(benchmark::State& state) {
    const auto image = frame(0, 0, 0, true);
    const int halfSize = static_cast<int>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(image->bahtinovImage({200, 200}, halfSize, true));
    }
    state.SetComplexityN(2 * halfSize + 1);
}

BENCHMARK(BM_UpdatePSF)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FocusMaskAnalysis)
    ->Arg(50)
    ->Arg(100)
    ->Arg(150)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNCubed);

}  // namespace

BENCHMARK_MAIN();
