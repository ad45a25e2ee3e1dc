// A guide camera's frame (1936 x 1096) on its way from the camera's bytes into
// the planes of a FITS image: Y8 (each byte into a 16-bit gray plane), RAW16 (the
// camera writes into the gray plane itself; what is left is the plane and the
// image around it) and RGB24 (split into red, green and blue planes). Each
// reports its median time per frame as a multiple of the median time of a plain
// copy of the planes it makes (x_memcpy), taken between its frames in the same
// run, and in nanoseconds per pixel (ns_px). The image of a frame is let go
// before the next frame, outside the timing, as a guider lets go of the last.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench/FrameTiming.h"
#include "image/FITSImage.h"
#include "zlk/ZlkTypes.h"
#include "zlk/device/ZLKFrame.h"

namespace {

using frame_timing::Clock;
using frame_timing::InterleavedCopy;
using frame_timing::median;
using frame_timing::secondsSince;

constexpr int kWidth = 1936;
constexpr int kHeight = 1096;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

// range(0): the ZLKImageType.
void BM_FrameToImage(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const size_t planeBytes = kPixels * 2 * (mode == kZlkRgb24 ? 3 : 1);
    std::vector<uint8_t> camera(kPixels * static_cast<size_t>(ZLKFrame::bytesPerPixel(mode)));
    std::mt19937 generator(1);
    for (uint8_t& byte : camera) {
        byte = static_cast<uint8_t>(generator());
    }
    std::vector<uint8_t> scratch;
    InterleavedCopy floor(planeBytes);
    std::shared_ptr<FITSImage> image;
    std::vector<double> seconds;
    for (auto _ : state) {
        image.reset();
        if (mode != kZlkRaw16) {
            // What the camera wrote: the frame's bytes in the scratch buffer.
            ZLKFrame(kWidth, kHeight, mode, scratch);
            std::copy(camera.begin(), camera.end(), scratch.begin());
        }
        const auto start = Clock::now();
        ZLKFrame frame(kWidth, kHeight, mode, scratch);
        image = frame.image();
        benchmark::DoNotOptimize(image.get());
        benchmark::ClobberMemory();
        seconds.push_back(secondsSince(start));
        state.SetIterationTime(seconds.back());
        floor.copy();
    }
    const double perFrame = median(std::move(seconds));
    state.counters["x_memcpy"] = perFrame / floor.seconds();
    state.counters["ns_px"] = perFrame * 1e9 / static_cast<double>(kPixels);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * planeBytes));
    state.SetLabel(mode == kZlkY8 ? "Y8" : mode == kZlkRaw16 ? "RAW16" : "RGB24");
}

BENCHMARK(BM_FrameToImage)
    ->Arg(kZlkY8)
    ->Arg(kZlkRaw16)
    ->Arg(kZlkRgb24)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
