// The RID174's full-frame video through the capture engine to the caller, on a
// controller whose FPGA times the frame. The fake camera sends 1936 x 1216
// frames at the rate the camera's own timing gives at 100 % bandwidth on a USB 3
// host (1 / its frame time): about 164 a second of 8 bits in HighSpeed readout
// (385 MB/s) and 83 of 16 bits, each read by the capture routine in 1 MiB
// asynchronous pieces. The caller takes each with GetImage, gamma 50. RGB24 (the
// 8-bit frame debayered) is reported apart, its image being three times the
// frame. The counters are those of bench/CapturePipeline.h; run under
// `taskset -c N` to see whether the rate holds on one core.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/CapturePipeline.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/models/Camera174.h"

namespace {

void BM_Rid174Pipeline(benchmark::State& state, int32_t type, bool highSpeed) {
    constexpr int32_t kBandwidth = 100;
    const ZlkModelInfo& info = kDod174IV.info;
    // The rate is the camera's own, known once it is set up (below).
    capture_pipeline::VideoCase c{info.maxWidth, info.maxHeight, type, 1.0};
    capture_pipeline::FakeVideo fake(
        info.productId, FakeZlkFrameFormat::usb3Counter, c.fps,
        fakeZlkRowPersonality({.streamRegisterGates = true, .longExposureByRegisterOnly = true}));
    fake.device.setReply(0xB4, {1});          // a USB 3 host
    fake.device.setReply(0xAD, {'V', 0x12});  // FPGA timing

    const CameraPtr camera(MakeCamera<CCamera174C>().release());
    // RAW8 of a colour camera is its Bayer data as it came.
    camera->rawOutput = type == kOutput8Bit;
    capture_pipeline::runVideo(state, *camera, c, [&](CCameraBase& cam) -> size_t {
        if (!cam.SetHighSpeedMode(highSpeed) || !cam.SetFPSPerc(kBandwidth, false) ||
            cam.frameTimeUs <= 0) {
            return 0;
        }
        // The fake sends at 1 / the camera's frame time, and the case expects it.
        c.fps = 1e6 / cam.frameTimeUs;
        fake.device.setFrameInterval(std::chrono::nanoseconds(static_cast<int64_t>(1e9 / c.fps)));
        return usb3FrameBytes(cam);
    });
}

#define RID174_CASE(name, type, highSpeed)                      \
    BENCHMARK_CAPTURE(BM_Rid174Pipeline, name, type, highSpeed) \
        ->Iterations(200)                                       \
        ->UseManualTime()                                       \
        ->Unit(benchmark::kMicrosecond)

RID174_CASE(raw8_highspeed, kOutput8Bit, true);
RID174_CASE(raw16, kOutputRaw16, false);
RID174_CASE(rgb24_highspeed, kOutputRgb24, true);

}  // namespace

BENCHMARK_MAIN();
