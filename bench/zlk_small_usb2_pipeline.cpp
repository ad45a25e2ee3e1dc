// Full-frame video of the small USB 2 cameras through the USB 2 capture routine
// to the caller: the DOD130UZ (1280 x 1024, mono; 29.8 frames a second of 8 bits
// at 48 MHz, 14.9 of 16 bits at 24 MHz) and the DAZ034AZ (728 x 512, colour;
// 94.6 frames a second at 48 MHz and full bandwidth). The fake camera sends
// frames with the head marker at the sensor's rates, the capture routine reads
// each in one synchronous transfer and offers it to the frame queue, and the
// caller takes each with GetImage, gamma 50. DOD130UZ cases: RAW8, RAW16 (its
// big-endian sample step) and RGB24, which this mono camera answers without
// writing an image (the frame's passes alone); DAZ034AZ cases: RAW8 (the Bayer
// data, raw output on), Y8 and RGB24 (demosaiced). The exposure is 100 ms: at shorter video
// exposures GetImage hands a frame over only once the next one has come, which adds waiting, not
// work. The counters are those of bench/CapturePipeline.h, but for `lost` of RAW16, whose sample
// step rewrites the frame number; run under `taskset -c N` to see whether the rate holds on one
// core.
#include <benchmark/benchmark.h>

#include "bench/CapturePipeline.h"
#include "zlk/models/Camera034.h"
#include "zlk/models/Camera130.h"

namespace {

using capture_pipeline::VideoCase;

void BM_Dod130Pipeline(benchmark::State& state, int32_t type, double fps) {
    const VideoCase c{dod130::kInfo.maxWidth, dod130::kInfo.maxHeight, type, fps};
    capture_pipeline::FakeVideo fake(dod130::kProduct, FakeZlkFrameFormat::usb2Head, fps);
    // No controller register sizes a USB 2 frame: the fake sends full frames.
    fake.device.setFrameBytes(c.frameBytes());

    const CameraPtr camera(MakeCamera<CCamera130M>().release());
    capture_pipeline::runVideo(state, *camera, c, [&](CCameraBase& cam) {
        cam.SetExp(100000, false);
        return usb2FrameBytes(cam, dod130::kCapture.traits);
    });
}

BENCHMARK_CAPTURE(BM_Dod130Pipeline, raw8, kOutput8Bit, 29.8)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dod130Pipeline, raw16, kOutputRaw16, 14.9)
    ->Iterations(60)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Dod130Pipeline, rgb24, kOutputRgb24, 29.8)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_Daz034Pipeline(benchmark::State& state, int32_t type, bool raw, double fps) {
    const VideoCase c{daz034::kInfo.maxWidth, daz034::kInfo.maxHeight, type, fps};
    capture_pipeline::FakeVideo fake(daz034::kProduct, FakeZlkFrameFormat::usb2Head, fps);
    fake.device.setFrameBytes(c.frameBytes());

    const CameraPtr camera(MakeCamera<CCamera034C>().release());
    // RAW8 is the Bayer data as it came (raw output on, as the library sets it
    // for RAW8); Y8 is the same 8-bit format demosaiced to luminance.
    camera->rawOutput = raw;
    capture_pipeline::runVideo(state, *camera, c, [&](CCameraBase& cam) {
        cam.SetExp(100000, false);
        cam.SetFPSPerc(100, false);
        return usb2FrameBytes(cam, daz034::kCapture.traits);
    });
}

BENCHMARK_CAPTURE(BM_Daz034Pipeline, raw8, kOutput8Bit, true, 94.6)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Daz034Pipeline, y8, kOutput8Bit, false, 94.6)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Daz034Pipeline, rgb24, kOutputRgb24, false, 94.6)
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
