// Guide-star detection: the per-frame search and centroid near the last
// position, and the grid search over a whole frame.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "image/FITSImage.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr double kStarX = 640.3;
constexpr double kStarY = 480.6;

// Noise around 1000 with one star of amplitude 20000 at (kStarX, kStarY); star
// rows count up from the bottom edge.
const FITSImage& starFrame() {
    static const std::shared_ptr<FITSImage> frame = [] {
        std::mt19937 random(11);
        std::normal_distribution<double> noise(1000, 30);
        FITSImage::Plane samples(static_cast<size_t>(kWidth) * kHeight);
        for (int row = 0; row < kHeight; ++row) {
            for (int column = 0; column < kWidth; ++column) {
                const double dx = column - kStarX;
                const double dy = (kHeight - row) - kStarY;
                const double star = 20000 * std::exp(-(dx * dx + dy * dy) / 4.5);
                samples[static_cast<size_t>(row) * kWidth + column] =
                    static_cast<uint16_t>(noise(random) + star);
            }
        }
        return FITSImage::withPixels(kWidth, kHeight, std::move(samples));
    }();
    return *frame;
}

void BM_FindStarAndCentroid(benchmark::State& state) {
    const FITSImage& frame = starFrame();
    for (auto _ : state) {
        auto star = frame.findStar({642, 478}, 5);
        frame.updatePosition(*star);
        benchmark::DoNotOptimize(star);
    }
}

void BM_StarGrid(benchmark::State& state) {
    const auto& source = starFrame();
    const auto frame = FITSImage::withPixels(
        kWidth, kHeight, FITSImage::Plane(source.gray(), source.gray() + source.pixelCount()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame->findStarsWithRadius(5));
    }
}

BENCHMARK(BM_FindStarAndCentroid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StarGrid)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
