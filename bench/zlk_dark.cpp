// The per-frame dark-frame work of a ZLK camera on the largest sensor's 8-bit
// frames (7376 x 4928) and on guide-camera frames (1936 x 1096): adding a frame
// to a dark being built (AccumulateDark), subtracting the mapped dark
// (SubtractDark), and repairing the dark's dead pixels and the flash table's hot
// pixels (FixDeadPixels, one bad pixel in a thousand each); and, once per
// change of region, mapping the dark onto the region with its mean and dead
// pixels (AdjustDarkBuff). Each reports its
// median time per frame as a multiple of a plain copy of the frame taken between
// frames in the same run (x_memcpy) and in nanoseconds per pixel (ns_px).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/FrameTiming.h"
#include "tests/zlk/model/TestModelCamera.h"

namespace {

using frame_timing::Clock;

enum class Step { accumulate, subtract, repair, map };

struct Size {
    int32_t width;
    int32_t height;
};
constexpr Size kSizes[] = {{1936, 1096}, {7376, 4928}};

std::vector<uint8_t> noisyFrame(size_t pixels, uint8_t level, uint32_t seed) {
    std::minstd_rand random(seed);
    std::vector<uint8_t> frame(pixels);
    for (uint8_t& p : frame) {
        p = static_cast<uint8_t>(level + random() % 8);
    }
    for (size_t i = 500; i < pixels; i += 1000) {
        frame[i] = 250;
    }
    return frame;
}

void BM_DarkStep(benchmark::State& state) {
    const Size size = kSizes[state.range(0)];
    const auto step = static_cast<Step>(state.range(1));
    const auto pixels = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    auto camera = MakeCamera<zlk_test::TestModelCamera>(
        zlk_test::resized(zlk_test::kTestMono, size.width, size.height));
    camera->exposureUs = 10000;
    // A dark with a dead pixel in a thousand, built through the camera itself.
    const std::vector<uint8_t> dark = noisyFrame(pixels, 10, 1);
    camera->ArmDarkCapture(true);
    camera->darkFramesNeeded = 1;
    camera->AccumulateDark(dark.data(), size.width, size.height);
    camera->SetDarkSubtraction(true);
    camera->hotMapFull.assign(pixels, 0);
    for (size_t i = 700; i < pixels; i += 1000) {
        camera->hotMapFull[i] = 1;
    }
    camera->AdjustHPCTable();
    camera->hpcEnabled = true;

    const std::vector<uint8_t> source = noisyFrame(pixels, 40, 2);
    std::vector<uint8_t> frame = source;
    frame_timing::InterleavedCopy floor(pixels);
    std::vector<double> seconds;
    for (auto _ : state) {
        if (step != Step::accumulate) {
            state.PauseTiming();
            frame = source;
            state.ResumeTiming();
        } else if (!camera->darkCaptureArmed) {
            camera->ArmDarkCapture(true);
        }
        const auto start = Clock::now();
        switch (step) {
            case Step::accumulate:
                camera->AccumulateDark(frame.data(), size.width, size.height);
                break;
            case Step::subtract:
                camera->SubtractDark(frame.data(), size.width, size.height);
                break;
            case Step::repair:
                camera->FixDeadPixels(frame.data(), size.width, size.height, false);
                break;
            case Step::map:
                camera->AdjustDarkBuff();
                break;
        }
        benchmark::ClobberMemory();
        const double took = frame_timing::secondsSince(start);
        seconds.push_back(took);
        state.SetIterationTime(took);
        floor.copy();
    }
    const double perFrame = frame_timing::median(std::move(seconds));
    state.counters["x_memcpy"] = perFrame / floor.seconds();
    state.counters["ns_px"] = perFrame * 1e9 / static_cast<double>(pixels);
}

BENCHMARK(BM_DarkStep)
    ->ArgNames({"large", "step"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
