// Solar disc detection on full frames: mode 0 (whole disc), and mode 1 (known
// diameter) in its reference and its fast form. Ends with the reference / fast
// ratio of mode 1 for each frame size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "image/FITSImage.h"
#include "image/SunDiscSearch.h"
#include "support/StringFormat.h"

namespace {

struct FrameSize {
    int width;
    int height;
    int radius;
};

constexpr FrameSize kSizes[] = {{1280, 960, 180}, {4656, 3520, 600}};
constexpr double kThreshold = 0.2;

// A disc of 60000 on a background of 1000, both with noise, a little off the
// frame's centre. One frame per size, made once.
const FITSImage& sunFrame(int sizeIndex) {
    // Each size's frame is built on its first request and kept in this map for the rest of the
    // process; every benchmark asks for it before its timing loop, so building it is never timed.
    static std::map<int, std::shared_ptr<FITSImage>> frames;
    auto& frame = frames[sizeIndex];
    if (!frame) {
        const FrameSize size = kSizes[sizeIndex];
        // The fixed seed makes every run and every benchmark see the same noisy frame for a given
        // size.
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0, 300);
        const double centreX = 0.53 * size.width;
        const double centreY = 0.47 * size.height;
        FITSImage::Plane samples(static_cast<size_t>(size.width) * size.height);
        for (int row = 0; row < size.height; ++row) {
            for (int column = 0; column < size.width; ++column) {
                const double dx = column - centreX;
                const double dy = row - centreY;
                // A pixel belongs to the disc when its squared distance from the centre is at most
                // the squared radius; for radius 180 that is 32400.
                const bool disc = dx * dx + dy * dy <= size.radius * size.radius;
                // Row-major layout: a row of `width` samples after another, row 0 first.
                samples[static_cast<size_t>(row) * size.width + column] =
                    static_cast<uint16_t>((disc ? 60000 : 1000) + noise(random));
            }
        }
        frame = FITSImage::withPixels(size.width, size.height, std::move(samples));
    }
    return *frame;
}

void setLabel(benchmark::State& state, int sizeIndex) {
    const FrameSize size = kSizes[sizeIndex];
    state.SetLabel(stringPrintf("%dx%d r%d", size.width, size.height, size.radius));
}

void BM_WholeDisc(benchmark::State& state) {
    const auto sizeIndex = static_cast<int>(state.range(0));
    const FITSImage& frame = sunFrame(sizeIndex);
    for (auto _ : state) {
        // Mode 0, the last argument, is given no diameter, unlike the mode-1 call below.
        benchmark::DoNotOptimize(frame.findSun(0, kThreshold, 0));
    }
    setLabel(state, sizeIndex);
}

void BM_KnownDiameterReference(benchmark::State& state) {
    const auto sizeIndex = static_cast<int>(state.range(0));
    const FITSImage& frame = sunFrame(sizeIndex);
    // The reference search works on the raw gray plane and an integer threshold: 0.2 × 65535 gives
    // 13107.
    const SunSearchPlane plane{frame.gray(), frame.width(), frame.height()};
    const int threshold = static_cast<int>(kThreshold * 65535);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            findDiscOfRadiusReference(plane, kSizes[sizeIndex].radius, threshold));
    }
    setLabel(state, sizeIndex);
}

void BM_KnownDiameterFast(benchmark::State& state) {
    const auto sizeIndex = static_cast<int>(state.range(0));
    const FITSImage& frame = sunFrame(sizeIndex);
    for (auto _ : state) {
        // The fast form goes through findSun in mode 1 with the known diameter, twice the radius:
        // 360 for the small frame, 1200 for the large one.
        benchmark::DoNotOptimize(frame.findSun(2.0 * kSizes[sizeIndex].radius, kThreshold, 1));
    }
    setLabel(state, sizeIndex);
}

BENCHMARK(BM_WholeDisc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnownDiameterReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnownDiameterFast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The console report, keeping each run's time per iteration for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Runs are keyed by their full name, such as "BM_KnownDiameterReference/1". Every benchmark
    // here is registered in milliseconds, so the adjusted time is kept in milliseconds.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            milliseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }

    // Rebuilds the names of both mode-1 runs of each size from the index, so they must match the
    // registered argument values 0 and 1.
    void printRatios() const {
        for (size_t index = 0; index < std::size(kSizes); ++index) {
            const auto reference =
                milliseconds_.find(stringPrintf("BM_KnownDiameterReference/%zu", index));
            const auto fast = milliseconds_.find(stringPrintf("BM_KnownDiameterFast/%zu", index));
            // A size whose reference or fast run did not run, for instance one left out by a
            // filter, gets no line.
            if (reference == milliseconds_.end() || fast == milliseconds_.end()) {
                continue;
            }
            // The ratio is the reference time over the fast time; for example, 120 ms against 0.5
            // ms prints 240.
            std::printf("mode 1 at %dx%d, radius %d: reference %.2f ms, fast %.3f ms, ratio %.0f\n",
                        kSizes[index].width, kSizes[index].height, kSizes[index].radius,
                        reference->second, fast->second, reference->second / fast->second);
        }
    }

  private:
    std::map<std::string, double> milliseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Unknown flags end the program with status 1 before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios come after all runs, since each needs the results of two different benchmarks.
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
