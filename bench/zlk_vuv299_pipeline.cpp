// The VUV299EZ's full-frame video through the capture engine to the caller: the
// fake camera sends 3704 x 2778 frames at the rates the sensor's timing allows
// on a USB 3 host at full bandwidth (21.5 frames a second in 8 bits, 221 MB/s;
// 11.2 in 16 bits), the capture routine reads each in 1 MiB asynchronous pieces
// and offers it to the frame queue, and the caller takes each with GetImage,
// gamma 50. The counters are those of bench/CapturePipeline.h; run under
// `taskset -c N` to see whether the rate holds on one core.
#include <benchmark/benchmark.h>

#include "bench/CapturePipeline.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/models/Camera299.h"

namespace {

constexpr int32_t kWidth = 3704;
constexpr int32_t kHeight = 2778;

void BM_Vuv299Pipeline(benchmark::State& state, int32_t type, double fps) {
    const capture_pipeline::VideoCase c{kWidth, kHeight, type, fps};
    capture_pipeline::FakeVideo fake(
        kVuv299EZ.info.productId, FakeZlkFrameFormat::usb3Counter, fps,
        fakeZlkRowPersonality(
            {.format = FakeZlkFrameFormat::usb3Counter, .longExposureByRegisterOnly = true}));
    fake.device.setReply(0xB4, {1});  // a USB 3 host

    const CameraPtr camera(MakeCamera<CCamera299C>().release());
    // RAW8 of a colour camera is its Bayer data as it came.
    camera->rawOutput = type == kOutput8Bit;
    capture_pipeline::runVideo(state, *camera, c, [&](CCameraBase& cam) {
        cam.SetFPSPerc(100, false);
        return usb3FrameBytes(cam);
    });
}

#define VUV299_CASE(name, type, fps)                      \
    BENCHMARK_CAPTURE(BM_Vuv299Pipeline, name, type, fps) \
        ->Iterations(60)                                  \
        ->UseManualTime()                                 \
        ->Unit(benchmark::kMicrosecond)

VUV299_CASE(vuv299_raw8, kOutput8Bit, 21.5);
VUV299_CASE(vuv299_raw16, kOutputRaw16, 11.2);

}  // namespace

BENCHMARK_MAIN();
