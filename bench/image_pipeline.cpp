// Per-frame image work on a full-size guide frame: the statistics, the display
// stretch and the master-dark subtraction, against a plain copy of the same
// frame, which is the memory-bandwidth floor of any pass over it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "bench/GuideFrames.h"
#include "image/FITSImage.h"

namespace {

using namespace bench;

std::shared_ptr<FITSImage> lightFrame() {
    return FITSImage::withPixels(kWidth, kHeight, skyPlane(1000, 1));
}

std::shared_ptr<FITSImage> darkFrame() {
    return FITSImage::withPixels(kWidth, kHeight, skyPlane(300, 2));
}

void BM_MemcpyFrame(benchmark::State& state) {
    const FITSImage::Plane source = skyPlane(1000, 1);
    FITSImage::Plane target(kPixels);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kFrameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    setBytesProcessed(state);
}

void BM_Histogram(benchmark::State& state) {
    const auto image = lightFrame();
    for (auto _ : state) {
        image->histogram();
        benchmark::DoNotOptimize(image->autoWhite());
    }
    setBytesProcessed(state);
}

// A frame of background only: its histogram is sparse and jagged.
void BM_HistogramNarrowRange(benchmark::State& state) {
    std::mt19937 generator(3);
    const auto image = FITSImage::withPixels(kWidth, kHeight, backgroundPlane(1000, generator));
    for (auto _ : state) {
        image->histogram();
        benchmark::DoNotOptimize(image->autoWhite());
    }
    setBytesProcessed(state);
}

void BM_Stretch(benchmark::State& state) {
    const auto image = lightFrame();
    image->setBlack(image->autoBlack());
    image->setWhite(image->autoWhite());
    for (auto _ : state) {
        const QImage picture = image->image();
        benchmark::DoNotOptimize(picture.constBits());
    }
    setBytesProcessed(state);
}

// Puts the light frame's samples back, outside the timed part, so that every
// iteration works on a fresh frame instead of one already reduced to the floor.
class FreshLight {
  public:
    explicit FreshLight(FITSImage& image)
        : image_(image), original_(image.gray(), image.gray() + image.pixelCount()) {}
    void restore(benchmark::State& state) {
        state.PauseTiming();
        std::copy(original_.begin(), original_.end(), image_.gray());
        state.ResumeTiming();
    }

  private:
    FITSImage& image_;
    const FITSImage::Plane original_;
};

void BM_DarkSubtraction(benchmark::State& state) {
    const auto image = lightFrame();
    const auto dark = darkFrame();
    FreshLight fresh(*image);
    for (auto _ : state) {
        fresh.restore(state);
        image->substractDarkFrame(*dark);
        benchmark::DoNotOptimize(image->gray());
        benchmark::ClobberMemory();
    }
    setBytesProcessed(state);
}

// What the loop does with each frame: subtract the master dark, take the
// statistics, then stretch for display between the automatic points. Reports the
// time per frame as a multiple of a plain copy of the frame (x_memcpy).
void BM_FrameChain(benchmark::State& state) {
    const auto image = lightFrame();
    const auto dark = darkFrame();
    FreshLight fresh(*image);
    const double floor = memcpyMilliseconds();
    double chain = 0;
    for (auto _ : state) {
        fresh.restore(state);
        const auto start = Clock::now();
        image->substractDarkFrame(*dark);
        image->histogram();
        image->setBlack(image->autoBlack());
        image->setWhite(image->autoWhite());
        const QImage picture = image->image();
        benchmark::DoNotOptimize(picture.constBits());
        chain += millisecondsSince(start);
    }
    setBytesProcessed(state);
    state.counters["x_memcpy"] = chain / static_cast<double>(state.iterations()) / floor;
}

// Demosaicing of a raw colour frame (red-green-green-blue cells, factors 1), as
// a multiple of a plain copy of the raw frame (x_memcpy). Repeated on one image,
// whose colour planes are rebuilt in place, and on a new frame each time, which
// allocates its three planes.
void debayerSettings(FITSImage& image) {
    image.setMaskType(0);
    image.setBayerOffsetX(0);
    image.setBayerOffsetY(0);
}

// The fastest run is compared with the fastest copy, so that other work on the
// machine does not tilt the ratio.
void BM_Debayer(benchmark::State& state) {
    const auto image = lightFrame();
    debayerSettings(*image);
    image->debayer();  // the planes exist from here on
    const double floor = memcpyMilliseconds();
    double best = 1e9;
    for (auto _ : state) {
        const auto start = Clock::now();
        image->debayer();
        benchmark::DoNotOptimize(image->blue());
        benchmark::ClobberMemory();
        best = std::min(best, millisecondsSince(start));
    }
    setBytesProcessed(state);
    state.counters["x_memcpy"] = best / floor;
}

// Includes the first touch of the three new planes' memory.
void BM_DebayerNewFrame(benchmark::State& state) {
    const FITSImage::Plane raw = skyPlane(1000, 1);
    const double floor = memcpyMilliseconds();
    double best = 1e9;
    for (auto _ : state) {
        state.PauseTiming();
        auto image = FITSImage::withPixels(kWidth, kHeight, raw);
        debayerSettings(*image);
        state.ResumeTiming();
        const auto start = Clock::now();
        image->debayer();
        benchmark::DoNotOptimize(image->blue());
        benchmark::ClobberMemory();
        best = std::min(best, millisecondsSince(start));
        state.PauseTiming();
        image.reset();
        state.ResumeTiming();
    }
    setBytesProcessed(state);
    state.counters["x_memcpy"] = best / floor;
}

// The display picture at actual size and zoomed out to a quarter, with a marker.
void BM_DisplayPicture(benchmark::State& state) {
    const auto image = lightFrame();
    image->setBlack(image->autoBlack());
    image->setWhite(image->autoWhite());
    image->setMarker({1000, 1000});
    image->setCrosshair(true);
    const double scale = static_cast<double>(state.range(0)) / 100;
    for (auto _ : state) {
        const QImage picture = image->imageScaledBy(scale);
        benchmark::DoNotOptimize(picture.constBits());
    }
    setBytesProcessed(state);
}

}  // namespace

BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Histogram)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramNarrowRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stretch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DarkSubtraction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Debayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DebayerNewFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayPicture)->Arg(25)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
