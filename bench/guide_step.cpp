// A frame's way from its arrival to the guide pulse handed to the output, without
// the display: the master dark subtracted, the guide star tracked near its last
// place, and the guiding step. Each frame is a fresh copy of the camera's frame
// (made outside the timing, as the camera delivers a new one every time). Times
// are medians per frame and a multiple of a plain copy of the frame measured in
// the same run (x_memcpy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench/FrameTiming.h"
#include "guiding/VPGuidingStep.h"
#include "guiding/VPImageTracking.h"
#include "guiding/VPMasterDark.h"
#include "image/FITSImage.h"

namespace {

using frame_timing::Clock;

// Noise around `level` with one star near the middle; rows count up from the
// bottom edge.
FITSImage::Plane skyPlane(int width, int height, uint16_t level, double star, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(level, 20);
    FITSImage::Plane plane(static_cast<size_t>(width) * height);
    for (uint16_t& sample : plane) {
        sample = static_cast<uint16_t>(std::clamp(noise(random), 0.0f, 65535.0f));
    }
    const double starX = width / 2.0 + 0.3;
    const double starY = height / 2.0 + 0.6;
    for (int row = height / 2 - 8; row < height / 2 + 8; ++row) {
        for (int column = width / 2 - 8; column < width / 2 + 8; ++column) {
            const double dx = column - starX;
            const double dy = (height - row) - starY;
            uint16_t& sample = plane[static_cast<size_t>(row) * width + column];
            sample = static_cast<uint16_t>(
                std::min(65535.0, sample + star * std::exp(-(dx * dx + dy * dy) / 4.5)));
        }
    }
    return plane;
}

// The step's surroundings: the tracked star, the lock position a little off it,
// and a pulse door that keeps the last pair.
class BenchPeer final : public VPGuidingPeer {
  public:
    explicit BenchPeer(VPTrackingState& tracking) : tracking_(tracking) {}
    std::optional<ImagePoint> marker() const override {
        return tracking_.marker ? std::optional(tracking_.marker->point()) : std::nullopt;
    }
    ImagePoint lockPosition() const override { return {tracking_.xOrigin, tracking_.yOrigin}; }
    void setLockPosition(ImagePoint position) override {
        tracking_.xOrigin = position.x;
        tracking_.yOrigin = position.y;
    }
    void showStatus(std::string_view, std::vector<PXStatusArgument>) override {}
    void showProgress(std::string_view, std::vector<PXStatusArgument>) override {}
    void handOff(VPPulse pulse) override { handed = pulse; }
    double sunDiameter() const override { return 0; }
    VPCalibrationResults results() const override { return {}; }
    void showResults(const VPCalibrationResults&) override {}
    void showSolarDiscDiameter(double) override {}
    void storeResults() override {}
    void startGuiding() override {}
    void showRMS(double, double) override {}
    void corrected(const VPGuidingCorrection&) override {}

    VPPulse handed;

  private:
    VPTrackingState& tracking_;
};

void BM_FrameToPulse(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const FITSImage::Plane light = skyPlane(width, height, 1200, 20000, 1);
    VPMasterDark dark;
    dark.setFrame(FITSImage::withPixels(width, height, skyPlane(width, height, 200, 0, 2)));
    dark.setInUse(true);

    VPTrackingState tracking;
    tracking.marker = FITSStar::starWithX(width / 2.0 + 1, height / 2.0 - 1, 1);
    tracking.xOrigin = width / 2.0 + 0.5;
    tracking.yOrigin = height / 2.0 + 0.5;
    BenchPeer peer(tracking);
    VPGuidingModes modes;
    modes.isGuiding = true;
    VPGuidingStatistics statistics;
    VPGuidingParameters parameters;
    parameters.angle = 25;
    parameters.raSpeed = 1;
    parameters.decSpeed = -1;
    VPGuidingStep step;

    std::vector<double> seconds;
    for (auto _ : state) {
        auto frame = FITSImage::withPixels(width, height, light);
        const auto start = Clock::now();
        dark.applyTo(*frame, {0, 0, static_cast<double>(width), static_cast<double>(height)});
        if (trackStar(*frame, tracking, 1.0) == VPTrackingResult::Found) {
            step.step(peer, modes, statistics, parameters);
        }
        benchmark::DoNotOptimize(peer.handed);
        const double elapsed = frame_timing::secondsSince(start);
        state.SetIterationTime(elapsed);
        seconds.push_back(elapsed);
        // The histories would grow without end; the graphs window empties them.
        statistics.clearHistories();
        tracking.clearHistories();
    }
    if (!tracking.marker || statistics.count == 0) {
        state.SkipWithError("the star was not tracked");
        return;
    }
    const size_t bytes = light.size() * sizeof(uint16_t);
    const double median = frame_timing::median(seconds);
    state.counters["ms_per_frame"] = median * 1e3;
    state.counters["x_memcpy"] = median / frame_timing::memcpySeconds(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_FrameToPulse)
    ->Args({1280, 960})
    ->Args({4656, 3520})
    ->UseManualTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
