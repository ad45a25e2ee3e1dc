// The ZLK image processing on guide-camera frames (1936 x 1096, 8- and 16-bit)
// and on the largest sensor's frames (7376 x 4928, 16-bit). Each operation
// reports its median time per frame as a multiple of the median time of a plain
// copy of its input frame measured in the same run (x_memcpy; for Debayer, a
// copy of its RGB24 output frame) and in nanoseconds per pixel (ns_px). Medians
// keep a busy machine's stalls out of both. Frames that fit the processor's
// caches stay in them, for the copy as for the operations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "bench/FrameTiming.h"
#include "zlk/ImageProc.h"

namespace {

// Holds a frame's dimensions; pixels() multiplies in size_t, so the large sensor gives 7376 x 4928
// = 36,348,928 pixels, the count every buffer size and per-pixel rate below is built from.
struct Size {
    int width;
    int height;
    size_t pixels() const { return static_cast<size_t>(width) * height; }
};
constexpr Size kGuide{1936, 1096};
constexpr Size kLarge{7376, 4928};

// A range(0) of 0 picks the guide size; any other value picks the large sensor.
Size sizeOf(const benchmark::State& state) {
    return state.range(0) == 0 ? kGuide : kLarge;
}

using frame_timing::Clock;
using frame_timing::median;
using frame_timing::memcpySeconds;
using frame_timing::secondsSince;

// A sky-like frame: a noisy background with a few bright pixels.
template <typename Sample>
std::vector<Sample> skyFrame(Size size, unsigned seed) {
    // A fixed seed makes the same seed give the same frame on every run, so operations and their
    // copy baseline see identical data.
    std::mt19937 generator(seed);
    // For 16-bit samples the noise is scaled by 256, keeping it at the same fraction of full
    // scale: mean 10240, spread 2048.
    const double scale = sizeof(Sample) == 1 ? 1.0 : 256.0;
    std::normal_distribution<double> noise(40 * scale, 8 * scale);
    // Only a draw of 0 out of 0..999 makes a star, so about one pixel in a thousand is set to full
    // scale; noise is not drawn for those pixels.
    std::uniform_int_distribution<int> star(0, 999);
    std::vector<Sample> frame(size.pixels());
    const double top = sizeof(Sample) == 1 ? 255 : 65535;
    for (Sample& sample : frame) {
        const double value = star(generator) == 0 ? top : noise(generator);
        // The clamp keeps a negative or over-range normal draw from wrapping on the cast; a draw
        // of -3 becomes 0.
        sample = static_cast<Sample>(std::clamp(value, 0.0, top));
    }
    return frame;
}

// Times `operation` per iteration, running `prepare` (untimed) before each.
template <typename Prepare, typename Operation>
void timeFrames(benchmark::State& state, Size size, size_t copiedBytes, Prepare prepare,
                Operation operation) {
    // The copy baseline is measured once, before the timed loop, and every x_memcpy divides the
    // median by it.
    const double floor = memcpySeconds(copiedBytes);
    std::vector<double> seconds;
    for (auto _ : state) {
        // prepare runs before start is taken, so restoring an in-place operation's input costs
        // nothing in the timing.
        prepare();
        const auto start = Clock::now();
        operation();
        // ClobberMemory makes the operation's writes count as observed, so the compiler cannot
        // drop the work.
        benchmark::ClobberMemory();
        seconds.push_back(secondsSince(start));
        state.SetIterationTime(seconds.back());
    }
    const double perFrame = median(std::move(seconds));
    state.counters["x_memcpy"] = perFrame / floor;
    state.counters["ns_px"] = perFrame * 1e9 / static_cast<double>(size.pixels());
    // Bytes processed use copiedBytes, so Debayer reports its three-byte-per-pixel output, not its
    // input.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * copiedBytes));
}

// The plain copy through the same timing path, giving a reference row beside the operations.
template <typename Sample>
void BM_Memcpy(benchmark::State& state) {
    const Size size = sizeOf(state);
    const auto source = skyFrame<Sample>(size, 1);
    std::vector<Sample> target(source.size());
    timeFrames(
        state, size, source.size() * sizeof(Sample), [] {},
        [&] { std::memcpy(target.data(), source.data(), source.size() * sizeof(Sample)); });
}

// range(1): 1 upside down, 2 mirrored, 3 both.
template <typename Sample>
void BM_Flip(benchmark::State& state) {
    const Size size = sizeOf(state);
    auto frame = skyFrame<Sample>(size, 1);
    // Bit 1 of range(1) sets flipColumn and bit 2 sets flipRow; 3 sets both. There is no prepare,
    // so each iteration flips the frame as the last left it.
    const bool flipColumn = (state.range(1) & 1) != 0;
    const bool flipRow = (state.range(1) & 2) != 0;
    timeFrames(
        state, size, frame.size() * sizeof(Sample), [] {},
        [&] {
            CImageProc::Flip(frame.data(), size.width, size.height, sizeof(Sample) == 2, flipColumn,
                             flipRow);
        });
}

// Bin 2 of the whole frame; range(1) 1 keeps the mosaic.
template <typename Sample>
void BM_SoftBin2(benchmark::State& state) {
    const Size size = sizeOf(state);
    const auto original = skyFrame<Sample>(size, 1);
    auto frame = original;
    const bool keepMosaic = state.range(1) == 1;
    // Exactly one of buf8 and buf16 points at the frame, chosen by sample size; the other stays
    // null.
    uint8_t* buf8 = nullptr;
    uint16_t* buf16 = nullptr;
    if constexpr (sizeof(Sample) == 1) {
        buf8 = frame.data();
    } else {
        buf16 = frame.data();
    }
    timeFrames(
        state, size, frame.size() * sizeof(Sample),
        [&] { std::copy(original.begin(), original.end(), frame.begin()); },
        [&] {
            // Halved dimensions are passed: the guide frame gives 968 x 548.
            const int width = size.width / 2;
            const int height = size.height / 2;
            if (keepMosaic) {
                CImageProc::SoftBinBayer(buf8, buf16, width, height, 2, sizeof(Sample) == 2);
            } else {
                CImageProc::SoftBin(buf8, buf16, width, height, 2, sizeof(Sample) == 2);
            }
        });
}

// A gamma table over the frame.
template <typename Sample>
void BM_ApplyLut(benchmark::State& state) {
    const Size size = sizeOf(state);
    const auto original = skyFrame<Sample>(size, 1);
    auto frame = original;
    constexpr size_t kEntries = sizeof(Sample) == 1 ? 256 : 65536;
    std::vector<Sample> lut(kEntries);
    for (size_t i = 0; i < kEntries; ++i) {
        // Each entry is sqrt(i x (N - 1)), so 0 maps to 0 and N - 1 to itself, and no entry
        // overflows Sample; for 8 bits, 64 maps to sqrt(16320), 127.
        lut[i] = static_cast<Sample>(std::sqrt(static_cast<double>(i) * (kEntries - 1)));
    }
    timeFrames(
        state, size, frame.size() * sizeof(Sample),
        [&] { std::copy(original.begin(), original.end(), frame.begin()); },
        [&] {
            if constexpr (sizeof(Sample) == 1) {
                CImageProc::ApplyLut8(frame.data(), lut.data(), size.width, size.height);
            } else {
                CImageProc::ApplyLut16(frame.data(), lut.data(), size.width, size.height);
            }
        });
}

void BM_SubtractDarkFrame(benchmark::State& state) {
    const Size size = sizeOf(state);
    const auto original = skyFrame<uint8_t>(size, 1);
    // The dark uses seed 2, so it differs pixel by pixel from the frame, built with seed 1.
    const auto dark = skyFrame<uint8_t>(size, 2);
    auto frame = original;
    timeFrames(
        state, size, frame.size(),
        [&] { std::copy(original.begin(), original.end(), frame.begin()); },
        [&] {
            CImageProc::SubtractDarkFrame(frame.data(), size.width, size.height, 12, dark.data());
        });
}

// Against a copy of the RGB24 frame; range(1) is the output type.
void BM_Debayer(benchmark::State& state) {
    const Size size = sizeOf(state);
    const auto frame = skyFrame<uint8_t>(size, 1);
    const int outType = static_cast<int>(state.range(1));
    // The output holds three bytes per pixel, and the same size is the copy baseline.
    std::vector<uint8_t> out(frame.size() * 3, 0);
    CImageProc proc;
    proc.SetBayerPattern(0);
    timeFrames(
        state, size, frame.size() * 3, [] {},
        [&] {
            proc.Debayer(frame.data(), out.data(), size.width, size.height, outType, false, false);
        });
}

// The automatic white balance's 16 x 16 cells of one frame.
void BM_CellStatsGrid(benchmark::State& state) {
    const Size size = sizeOf(state);
    const auto frame = skyFrame<uint8_t>(size, 1);
    CImageProc proc;
    timeFrames(
        state, size, frame.size(), [] {},
        [&] {
            int32_t spread[3];
            int32_t mean[3];
            // Cell origins multiply before dividing; for the guide frame cells are 121 x 68 and
            // the last row starts at 15 x 1096 / 16 = 1027, ending at 1094.
            for (int i = 0; i < 16; ++i) {
                for (int j = 0; j < 16; ++j) {
                    proc.CellStats(frame.data(), j * size.width / 16, i * size.height / 16,
                                   size.width / 16, size.height / 16, size.width, spread, mean,
                                   false);
                    // DoNotOptimize keeps each cell's means live so the calls are not removed.
                    benchmark::DoNotOptimize(mean);
                }
            }
        });
}

// Registers every value in seconds for both sizes, guide first; {1, 2, 3} gives six argument
// pairs.
void guideAndLarge16(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> seconds) {
    for (const int64_t frameSize : {0, 1}) {
        for (const int64_t second : seconds) {
            b->Args({frameSize, second});
        }
    }
}

}  // namespace

// Every case reports its manually timed medians in milliseconds.
#define ZLK_FRAME_BENCHMARK(...) \
    BENCHMARK(__VA_ARGS__)->UseManualTime()->Unit(benchmark::kMillisecond)

// 8-bit cases run only at the guide size.
ZLK_FRAME_BENCHMARK(BM_Memcpy<uint8_t>)->Args({0, 0});
ZLK_FRAME_BENCHMARK(BM_Flip<uint8_t>)->Args({0, 1})->Args({0, 2})->Args({0, 3});
ZLK_FRAME_BENCHMARK(BM_SoftBin2<uint8_t>)->Args({0, 0})->Args({0, 1});
ZLK_FRAME_BENCHMARK(BM_ApplyLut<uint8_t>)->Args({0, 0});
ZLK_FRAME_BENCHMARK(BM_SubtractDarkFrame)->Args({0, 0});
ZLK_FRAME_BENCHMARK(BM_Debayer)->Args({0, 0})->Args({0, 1});
ZLK_FRAME_BENCHMARK(BM_CellStatsGrid)->Args({0, 0});

// 16-bit cases run at both sizes.
ZLK_FRAME_BENCHMARK(BM_Memcpy<uint16_t>)->Args({0, 0})->Args({1, 0});
ZLK_FRAME_BENCHMARK(BM_Flip<uint16_t>)->Apply([](benchmark::internal::Benchmark* b) {
    guideAndLarge16(b, {1, 2, 3});
});
ZLK_FRAME_BENCHMARK(BM_SoftBin2<uint16_t>)->Apply([](benchmark::internal::Benchmark* b) {
    guideAndLarge16(b, {0, 1});
});
ZLK_FRAME_BENCHMARK(BM_ApplyLut<uint16_t>)->Args({0, 0})->Args({1, 0});

BENCHMARK_MAIN();
