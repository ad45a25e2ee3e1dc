// The guide image's whole per-frame display path on a full-size frame, through
// the image controller on offscreen widgets: stretch, star tracking and display
// picture, then the paint of a 1200 x 800 viewport, at zoom 0.25 (shown four
// times larger) and at zoom 2 (shown at half size); and what a running stack of
// 30 frames adds to each frame. Times are reported per frame and as a multiple
// of a plain copy of the frame (x_memcpy, fastest against fastest).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/GuideFrames.h"
#include "guiding/VPImageController.h"
#include "image/RunningStack.h"
#include "support/Settings.h"
#include "tests/guiding/ImageControllerWindow.h"

namespace {

using namespace bench;

constexpr int kViewportWidth = 1200;
constexpr int kViewportHeight = 800;
constexpr ImagePoint kStar{2000, 1500};

// A sky frame with one guide star at kStar.
std::shared_ptr<FITSImage> guideFrame(unsigned seed) {
    auto frame = FITSImage::withPixels(kWidth, kHeight, skyPlane(1000, seed));
    frame->starXYA(kStar.x, kHeight - kStar.y, 30000);
    frame->histogram();
    return frame;
}

// The image controller's window, with a visible area of the viewport's size.
class DisplayWindow {
  public:
    VPImageController& controller() { return *window_.controller; }

    // Shows the frame, then paints the visible part of the image view.
    void showAndPaint(const std::shared_ptr<FITSImage>& frame) {
        window_.controller->view(frame);
        window_.imageView->render(&viewport_, QPoint(),
                                  QRegion(0, 0, kViewportWidth, kViewportHeight));
        benchmark::DoNotOptimize(viewport_.constBits());
    }

  private:
    ImageControllerWindow window_{QSize(kViewportWidth, kViewportHeight)};
    QImage viewport_{kViewportWidth, kViewportHeight, QImage::Format_RGB32};
};

Settings& benchmarkSettings() {
    static const auto settings = [] {
        const auto folder = std::filesystem::temp_directory_path() / "velmopilot-bench-display";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        auto store = std::make_shared<Settings>(folder / "settings.json");
        setStandardDefaults(store);
        return store;
    }();
    return *settings;
}

// Shows a few frames untimed, so that the buffers kept from frame to frame exist
// and the steady state is measured: a buffer's first use costs a page fault per
// page, which dominates on some virtual machines.
void warmUp(DisplayWindow& window, const std::vector<std::shared_ptr<FITSImage>>& frames) {
    for (size_t i = 0; i < 3; ++i) {
        window.showAndPaint(frames[i % frames.size()]);
    }
}

// Reports the mean time per frame, and the fastest frame as a multiple of the
// fastest copy (x_memcpy), so that other work on the machine does not tilt the
// ratio.
class FrameTimes {
  public:
    void add(double milliseconds) {
        total_ += milliseconds;
        best_ = std::min(best_, milliseconds);
    }
    void report(benchmark::State& state, double floor) const {
        setBytesProcessed(state);
        state.counters["ms_per_frame"] = total_ / static_cast<double>(state.iterations());
        state.counters["x_memcpy"] = best_ / floor;
    }

  private:
    double total_ = 0;
    double best_ = 1e9;
};

// The whole display path of one frame at the zoom divisor given in hundredths.
void BM_ViewAndPaint(benchmark::State& state) {
    benchmarkSettings().setInteger("stackedImages", 0);
    DisplayWindow window;
    VPImageController& controller = window.controller();
    const auto frame = guideFrame(1);
    controller.view(frame);
    controller.zoomActualSize();
    const double zoom = static_cast<double>(state.range(0)) / 100;
    while (controller.zoomDivisor() > zoom) {
        controller.zoomIn();
    }
    while (controller.zoomDivisor() < zoom) {
        controller.zoomOut();
    }
    controller.setMarker(FITSStar::starWithX(kStar.x, kStar.y, 0));
    warmUp(window, {frame});
    const double floor = memcpyMilliseconds();
    FrameTimes times;
    for (auto _ : state) {
        const auto start = bench::Clock::now();
        window.showAndPaint(frame);
        times.add(millisecondsSince(start));
    }
    if (controller.lastTracking() != VPTrackingResult::Found) {
        state.SkipWithError("the guide star was not tracked");
    }
    times.report(state, floor);
}

// What a full stack of 30 adds to every frame: the oldest frame leaves the
// running sum, the new one enters and the mean is written, in one pass, and the
// mean becomes a frame with its statistics. Four distinct frames take turns, so the frames leaving
// and entering differ, as camera frames do.
void BM_StackOfThirty(benchmark::State& state) {
    std::vector<std::shared_ptr<const FITSImage>> frames;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        frames.push_back(guideFrame(seed));
    }
    RunningStack stack;
    size_t next = 0;
    // Filled, and its two results made, untimed.
    for (int i = 0; i < 32; ++i) {
        stack.add(frames[next++ % frames.size()], 30, true);
    }
    const double floor = memcpyMilliseconds();
    FrameTimes times;
    for (auto _ : state) {
        const auto start = bench::Clock::now();
        const auto mean = stack.add(frames[next++ % frames.size()], 30, true);
        benchmark::DoNotOptimize(mean->gray());
        times.add(millisecondsSince(start));
    }
    times.report(state, floor);
}

// The same mean recomputed from all 30 frames, for comparison.
void BM_StackRecomputed(benchmark::State& state) {
    std::vector<std::shared_ptr<const FITSImage>> frames;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        frames.push_back(guideFrame(seed));
    }
    std::vector<std::shared_ptr<const FITSImage>> window;
    for (size_t i = 0; i < 30; ++i) {
        window.push_back(frames[i % frames.size()]);
    }
    const double floor = memcpyMilliseconds();
    FrameTimes times;
    for (auto _ : state) {
        const auto start = bench::Clock::now();
        const auto mean = FITSImage::withImages(window, true);
        benchmark::DoNotOptimize(mean->gray());
        times.add(millisecondsSince(start));
        std::rotate(window.begin(), window.begin() + 1, window.end());
    }
    times.report(state, floor);
}

// The display path of the previous benchmarks at zoom 2 with a full stack of 30.
void BM_ViewAndPaintStacked(benchmark::State& state) {
    benchmarkSettings().setInteger("stackedImages", 30);
    DisplayWindow window;
    VPImageController& controller = window.controller();
    std::vector<std::shared_ptr<FITSImage>> frames;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        frames.push_back(guideFrame(seed));
    }
    size_t next = 0;
    for (int i = 0; i < 30; ++i) {
        controller.view(frames[next++ % frames.size()]);
    }
    controller.zoomActualSize();
    controller.zoomOut();
    warmUp(window, frames);
    const double floor = memcpyMilliseconds();
    FrameTimes times;
    for (auto _ : state) {
        const auto start = bench::Clock::now();
        window.showAndPaint(frames[next++ % frames.size()]);
        times.add(millisecondsSince(start));
    }
    times.report(state, floor);
    benchmarkSettings().setInteger("stackedImages", 0);
}

}  // namespace

BENCHMARK(BM_ViewAndPaint)->Arg(25)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackOfThirty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackRecomputed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewAndPaintStacked)->Unit(benchmark::kMillisecond);

// The widgets need an application; no screen is needed.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
