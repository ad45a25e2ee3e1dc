// The double-sampling conversion of the Atik Quicker readout: each pixel made from
// its two received 16-bit samples (pedestal + 2 (b - a), limited) and written into
// the image's plane, at 1392 x 1040 and at 4656 x 3520. Each reports its median
// time per frame (ms_frame) and that time as a multiple of the median time of a
// plain copy of the received sample bytes measured in the same run (x_memcpy).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/FrameTiming.h"
#include "drivers/usb/QuickerProtocol.h"
#include "image/FITSImage.h"

namespace {

using frame_timing::Clock;
using frame_timing::median;
using frame_timing::memcpySeconds;
using frame_timing::secondsSince;

struct Size {
    int width;
    int height;
    size_t pixels() const { return static_cast<size_t>(width) * height; }
};
constexpr Size kSizes[] = {{1392, 1040}, {4656, 3520}};

// range(0): the size.
void BM_DoubleSampleConversion(benchmark::State& state) {
    const Size size = kSizes[state.range(0)];
    // Sample pairs that cover the whole range, some limited at either end.
    std::vector<uint8_t> samples(4 * size.pixels());
    for (size_t i = 0; i < size.pixels(); ++i) {
        const auto a = static_cast<uint16_t>(i * 7919);
        const auto b = static_cast<uint16_t>(i * 104729);
        samples[4 * i] = static_cast<uint8_t>(a & 0xFF);
        samples[4 * i + 1] = static_cast<uint8_t>(a >> 8);
        samples[4 * i + 2] = static_cast<uint8_t>(b & 0xFF);
        samples[4 * i + 3] = static_cast<uint8_t>(b >> 8);
    }
    const double floor = memcpySeconds(samples.size());
    FITSImage::Plane pixels(size.pixels());
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = Clock::now();
        quickerConvertDoubleSamples(samples, 128, pixels);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
        seconds.push_back(secondsSince(start));
        state.SetIterationTime(seconds.back());
    }
    const double perFrame = median(std::move(seconds));
    state.counters["ms_frame"] = perFrame * 1e3;
    state.counters["x_memcpy"] = perFrame / floor;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * samples.size()));
}

}  // namespace

BENCHMARK(BM_DoubleSampleConversion)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("size")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
