// The ZEV031OD's full-frame video through the capture engine to the caller: the
// fake camera sends 640 x 480 frames at the rate of the sensor's HighSpeed
// readout (a frame every 1169 us: about 855 frames a second, 263 MB/s in 8 bits),
// the capture routine reads each in one 1 MiB asynchronous piece and offers it to
// the frame queue, and the caller takes each with GetImage, gamma 50. Cases: RAW8
// and RAW16 at that rate (16 bits double the bytes, beyond what a real link
// carries: reported to show the output's cost, not the camera's). The counters
// are those of bench/CapturePipeline.h; run under `taskset -c N` to see whether
// the rate holds on one core.
#include <benchmark/benchmark.h>

#include "bench/CapturePipeline.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/models/Camera031.h"

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
// The HighSpeed frame time of the full frame, us.
constexpr double kFrameTimeUs = 1169;

void BM_Vuv031Pipeline(benchmark::State& state, int32_t type) {
    const double fps = 1e6 / kFrameTimeUs;
    const capture_pipeline::VideoCase c{kWidth, kHeight, type, fps};
    capture_pipeline::FakeVideo fake(
        kZev031OD.info.productId, FakeZlkFrameFormat::usb3Counter, fps,
        fakeZlkRowPersonality(
            {.format = FakeZlkFrameFormat::usb3Counter, .streamRegisterGates = true}));
    fake.device.setReply(0xB4, {1});  // a USB 3 host

    const CameraPtr camera(MakeCamera<CCamera031C>().release());
    // RAW8 of a colour camera is its Bayer data as it came.
    camera->rawOutput = type == kOutput8Bit;
    capture_pipeline::runVideo(state, *camera, c, [&](CCameraBase& cam) {
        cam.SetHighSpeedMode(true);
        cam.SetFPSPerc(100, false);
        return usb3FrameBytes(cam);
    });
}

#define VUV031_CASE(name, type)                      \
    BENCHMARK_CAPTURE(BM_Vuv031Pipeline, name, type) \
        ->Iterations(1000)                           \
        ->UseManualTime()                            \
        ->Unit(benchmark::kMicrosecond)

VUV031_CASE(zev031_raw8_highspeed, kOutput8Bit);
VUV031_CASE(zev031_raw16_highspeed, kOutputRaw16);

}  // namespace

BENCHMARK_MAIN();
