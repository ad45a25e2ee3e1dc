// The VEZ252AZ's full-frame video through the capture engine to the caller: the
// fake camera sends 2064 x 1544 frames at the rate the camera's bandwidth gives
// at 100 % on a USB 3 host (340 MB/s: about 107 frames a second of 8 bits, 53 of
// 16 bits), the capture routine reads them on its thread in 1 MiB asynchronous
// pieces and offers them to the frame queue, and the caller takes each with
// GetImage, gamma 50. Cases: RAW8 in HighSpeed readout and RAW16. The counters
// are those of bench/CapturePipeline.h; run under `taskset -c N` to see whether
// the rate holds on one core.
#include <benchmark/benchmark.h>

#include "bench/CapturePipeline.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/models/Camera252.h"

namespace {

constexpr int32_t kWidth = 2064;
constexpr int32_t kHeight = 1544;

// Frames a second that the bandwidth allows: 340 MB/s at 100 % on a USB 3 host.
double pacedFps(int32_t percent, size_t frameBytes) {
    return 340000.0 * percent * 10.0 / static_cast<double>(frameBytes);
}

void BM_Vez252Pipeline(benchmark::State& state, int32_t type, bool highSpeed) {
    constexpr int32_t kBandwidth = 100;
    const double fps = pacedFps(kBandwidth, capture_pipeline::frameBytes(kWidth, kHeight, type));
    const capture_pipeline::VideoCase c{kWidth, kHeight, type, fps};
    capture_pipeline::FakeVideo fake(
        kVez252AZ.info.productId, FakeZlkFrameFormat::usb3Counter, fps,
        fakeZlkRowPersonality(
            {.format = FakeZlkFrameFormat::usb3Counter, .streamRegisterGates = true}));
    fake.device.setReply(0xB4, {1});  // a USB 3 host

    const CameraPtr camera(MakeCamera<CCamera252M>().release());
    capture_pipeline::runVideo(state, *camera, c, [&](CCameraBase& cam) {
        cam.SetHighSpeedMode(highSpeed);
        cam.SetFPSPerc(kBandwidth, false);
        return usb3FrameBytes(cam);
    });
}

#define VEZ252_CASE(name, type, highSpeed)                      \
    BENCHMARK_CAPTURE(BM_Vez252Pipeline, name, type, highSpeed) \
        ->Iterations(200)                                       \
        ->UseManualTime()                                       \
        ->Unit(benchmark::kMicrosecond)

VEZ252_CASE(vez252_raw8_highspeed, kOutput8Bit, true);
VEZ252_CASE(vez252_raw16, kOutputRaw16, false);

}  // namespace

BENCHMARK_MAIN();
