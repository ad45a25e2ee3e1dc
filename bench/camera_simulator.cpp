// Frames per second the camera simulator renders at its full size (1280 x 960),
// in star mode and in sun mode, through its real exposure path (a zero-second
// exposure on the background queue), and the cost of each painter alone.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "image/FITSImage.h"
#include "simulators/SICamera.h"
#include "support/Settings.h"

namespace {

// Waits for each frame the camera delivers.
class FrameWaiter : public PXCameraDelegate {
  public:
    // FrameWaiter ignores every notification but the image one, so errors and state changes from
    // the camera go unseen here.
    void deviceNotification(const std::shared_ptr<PXDevice>&, bool, const std::string&) override {}
    void cameraNotificationError(const std::shared_ptr<PXCamera>&, const std::string&,
                                 PXExposureEnded) override {}
    void guiderNotification(const std::shared_ptr<PXGuider>&, bool) override {}
    void cameraNotificationConnected(const std::shared_ptr<PXCamera>&, bool) override {}
    void cameraNotificationTemperature(const std::shared_ptr<PXCamera>&, std::optional<double>,
                                       std::optional<double>) override {}
    void cameraNotificationRemainingTime(const std::shared_ptr<PXCamera>&, double) override {}
    // Stores the frame and raises the flag under the mutex, then wakes any thread blocked in
    // wait().
    void cameraNotificationImage(const std::shared_ptr<PXCamera>&,
                                 const std::shared_ptr<FITSImage>& image) override {
        std::lock_guard lock(mutex_);
        image_ = image;
        arrived_ = true;
        changed_.notify_all();
    }
    void cameraNotificationGain(const std::shared_ptr<PXCamera>&, bool, double, double,
                                double) override {}
    void cameraNotificationGamma(const std::shared_ptr<PXCamera>&, bool, double, double,
                                 double) override {}

    // Blocks until a frame has arrived, then clears the flag so that the next call waits for a new
    // frame. Moving the image out leaves the member empty, and a null image delivered by the
    // camera comes back as null.
    std::shared_ptr<FITSImage> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return arrived_; });
        arrived_ = false;
        return std::move(image_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    std::shared_ptr<FITSImage> image_;
};

// Settings of the benchmark's own, in a temporary folder.
std::shared_ptr<Settings> benchmarkSettings() {
    // Built once per program run, so both camera benchmarks share one settings store and only
    // change its solar mode between them.
    static const auto settings = [] {
        const auto folder = std::filesystem::temp_directory_path() / "velmopilot-bench-camera";
        std::filesystem::create_directories(folder);
        auto store = std::make_shared<Settings>(folder / "settings.json");
        setStandardDefaults(store);
        return store;
    }();
    return settings;
}

void renderFrames(benchmark::State& state, bool solar) {
    // The mode is written to the shared settings before the camera is made and connected.
    benchmarkSettings()->setBool("solarGuidingMode", solar);
    const auto camera = SICamera::create();
    // A null camera ends the run with an error before anything is timed.
    if (!camera) {
        state.SkipWithError("the base frame Mono.fits is missing");
        return;
    }
    const auto waiter = std::make_shared<FrameWaiter>();
    camera->connect(waiter);
    // Each iteration asks for a zero-second exposure and blocks until the frame is delivered. The
    // iteration's time is therefore the whole exposure path, not the rendering alone.
    for (auto _ : state) {
        camera->startExposure(0, false, false);
        const auto image = waiter->wait();
        // A null frame ends the run, so a missing delivery cannot pass as a fast one.
        if (!image) {
            state.SkipWithError("no frame");
            break;
        }
        benchmark::DoNotOptimize(image->gray());
    }
    camera->disconnect();
    // kIsRate divides the iteration count by the elapsed time. For example, 300 frames in 10 s
    // report 30 frames/s.
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CameraFrameStars(benchmark::State& state) {
    renderFrames(state, false);
}
// Wall time, since this thread mostly waits while the frame is made.
BENCHMARK(BM_CameraFrameStars)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CameraFrameSun(benchmark::State& state) {
    renderFrames(state, true);
}
BENCHMARK(BM_CameraFrameSun)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1280 x 960 image with every sample at 300. Each painter benchmark builds one and paints over
// the same image in every iteration.
std::shared_ptr<FITSImage> background() {
    return FITSImage::withPixels(1280, 960, FITSImage::Plane(1280 * 960, 300));
}

void BM_PaintNoise(benchmark::State& state) {
    const auto image = background();
    for (auto _ : state) {
        image->randomNoise(true);
    }
}
BENCHMARK(BM_PaintNoise)->Unit(benchmark::kMillisecond);

void BM_PaintStars(benchmark::State& state) {
    const auto image = background();
    for (auto _ : state) {
        image->randomStars();
    }
}
BENCHMARK(BM_PaintStars)->Unit(benchmark::kMicrosecond);

void BM_PaintSun(benchmark::State& state) {
    const auto image = background();
    for (auto _ : state) {
        image->randomSun(false);
    }
}
BENCHMARK(BM_PaintSun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
