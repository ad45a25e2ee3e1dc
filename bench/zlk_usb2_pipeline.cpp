// Full-frame video of the 1280 x 960 USB 2 cameras through the USB 2 capture
// routine to the caller: the fake camera sends frames with the head marker on
// endpoint 0x82 at the rates of the USB 2 link (34.2 frames a second of 8 bits,
// 17.1 of 16 bits), the capture routine reads each in one synchronous transfer
// and offers it to the frame queue, and the caller takes each with GetImage,
// gamma 50. Cases: the ZUR120AR's RAW8 and RAW16 (with the 12-bit sample step),
// and the VIR120ID's RGB24 (its 8-bit frame debayered, reported apart since its
// image is three times the frame). The exposure is 100 ms, the longest on the
// sensor's table clock: at shorter video exposures GetImage hands a frame over
// only once the next one has come, which adds a frame interval of waiting, not
// of work, to each call. The counters are those of bench/CapturePipeline.h, but
// for `lost` of RAW16, whose sample step rewrites the frame number; run under
// `taskset -c N` to see whether the rate holds on one core. Opening each camera
// waits a second for its controller to come back with the downloaded program.
#include <benchmark/benchmark.h>

#include "bench/CapturePipeline.h"
#include "zlk/models/Camera120.h"

namespace {

using capture_pipeline::VideoCase;

CameraPtr makeCamera(bool colour) {
    if (colour) {
        return CameraPtr(MakeCamera<CCamera120C>().release());
    }
    return CameraPtr(MakeCamera<CCamera120M>().release());
}

void BM_Usb2Pipeline(benchmark::State& state, int32_t type, double fps) {
    const bool colour = type == kOutputRgb24;
    const Zur120Row& row = colour ? kVir120ID : kZur120AR;
    const VideoCase c{row.info.maxWidth, row.info.maxHeight, type, fps};
    capture_pipeline::FakeVideo fake(row.info.productId, FakeZlkFrameFormat::usb2Head, fps);
    // No controller register sizes a USB 2 frame: the fake sends full frames.
    fake.device.setFrameBytes(c.frameBytes());

    const CameraPtr camera = makeCamera(colour);
    capture_pipeline::runVideo(state, *camera, c, [&](CCameraBase& cam) {
        cam.SetExp(100000, false);
        return usb2FrameBytes(cam, row.capture.traits);
    });
}

BENCHMARK_CAPTURE(BM_Usb2Pipeline, raw8, kOutput8Bit, 34.2)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Usb2Pipeline, raw16, kOutputRaw16, 17.1)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Usb2Pipeline, rgb24, kOutputRgb24, 34.2)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
