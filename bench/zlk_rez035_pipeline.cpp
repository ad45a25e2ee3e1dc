// Full-frame video of the 752 x 480 small-format USB 2 cameras through the USB 2
// capture routine to the caller: the fake camera sends frames with the head
// marker on endpoint 0x82 at 70 frames a second, the capture routine reads each in
// one synchronous transfer and offers it to the frame queue, and the caller takes
// each with GetImage, gamma 50. Cases: the REZ035AZ's RAW8 and the VED035ER's
// RGB24 (its 8-bit frame debayered through the software white balance, reported
// apart since its image is three times the frame). The exposure, 10 ms, is
// shorter than the frame time, and no automatic step runs. The counters are
// those of bench/CapturePipeline.h; run under `taskset -c N` to see whether the
// rate holds on one core.
#include <benchmark/benchmark.h>

#include "bench/CapturePipeline.h"
#include "zlk/models/Camera035.h"

namespace {

using capture_pipeline::VideoCase;

void BM_Zlk035Pipeline(benchmark::State& state, int32_t type, double fps) {
    const bool colour = type == kOutputRgb24;
    const Zlk035Row& row = colour ? kVed035ER : kRez035AZ;
    const VideoCase c{row.info.maxWidth, row.info.maxHeight, type, fps};
    capture_pipeline::FakeVideo fake(row.info.productId, FakeZlkFrameFormat::usb2Head, fps);
    // No controller register sizes a USB 2 frame: the fake sends full frames.
    fake.device.setFrameBytes(c.frameBytes());

    const CameraPtr camera = colour ? CameraPtr(MakeCamera<CCamera035C>().release())
                                    : CameraPtr(MakeCamera<CCamera035M>().release());
    capture_pipeline::runVideo(state, *camera, c, [&](CCameraBase& cam) {
        cam.SetExp(10000, false);
        // A white balance off neutral, so the debayer maps red and blue.
        cam.SetWB(60, 40, false);
        return usb2FrameBytes(cam, kZlk035Capture.traits);
    });
}

BENCHMARK_CAPTURE(BM_Zlk035Pipeline, raw8, kOutput8Bit, 70.0)
    ->Iterations(140)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Zlk035Pipeline, rgb24, kOutputRgb24, 70.0)
    ->Iterations(140)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
