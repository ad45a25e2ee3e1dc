// The RAR178ER's full-frame video through the capture engine to the caller: the
// fake camera sends 3096 x 2080 frames at the rate the camera's bandwidth gives
// at 100 % on a USB 3 host (385 MB/s: about 60 frames a second of 8 bits, 30 of
// 16 bits), the capture routine reads them on its thread in 512 KiB asynchronous
// pieces and offers them to the frame queue, and the caller takes each with
// GetImage, gamma 50. Cases: RAW8 in high-speed readout, RAW16, and RGB24 (the
// 8-bit frame debayered, reported apart since its image is three times the
// frame). The counters are those of bench/CapturePipeline.h; run under
// `taskset -c N` to see whether the rate holds on one core.
//
// The camera under test is the model class CCamera178C, made by makeCamera().
#include <benchmark/benchmark.h>

#include "bench/CapturePipeline.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/models/Camera178.h"

namespace {

constexpr uint16_t kProduct = kRar178ER.info.productId;
constexpr int32_t kWidth = kRar178ER.info.maxWidth;
constexpr int32_t kHeight = kRar178ER.info.maxHeight;

CameraPtr makeCamera() {
    return CameraPtr(MakeCamera<CCamera178C>().release());
}

// Frames a second that the bandwidth allows: 385 MB/s at 100 % on a USB 3 host.
double pacedFps(int32_t percent, size_t frameBytes) {
    return 385000.0 * percent * 10.0 / static_cast<double>(frameBytes);
}

void BM_Rar178Pipeline(benchmark::State& state, int32_t type, bool highSpeed) {
    constexpr int32_t kBandwidth = 100;
    const double fps = pacedFps(kBandwidth, capture_pipeline::frameBytes(kWidth, kHeight, type));
    const capture_pipeline::VideoCase c{kWidth, kHeight, type, fps};
    capture_pipeline::FakeVideo fake(
        kProduct, FakeZlkFrameFormat::usb3Counter, fps,
        fakeZlkRowPersonality(
            {.format = FakeZlkFrameFormat::usb3Counter, .streamRegisterGates = true}));
    fake.device.setReply(0xB4, {1});  // a USB 3 host

    const CameraPtr camera = makeCamera();
    // RAW8 of a colour camera is its Bayer data as it came.
    camera->rawOutput = type == kOutput8Bit;
    capture_pipeline::runVideo(state, *camera, c, [&](CCameraBase& cam) {
        // High-speed readout changes the sensor's line timing, not the frame's bytes.
        cam.SetHighSpeedMode(highSpeed);
        cam.SetFPSPerc(kBandwidth, false);
        return usb3FrameBytes(cam);
    });
}

BENCHMARK_CAPTURE(BM_Rar178Pipeline, raw8_highspeed, kOutput8Bit, true)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Rar178Pipeline, raw16, kOutputRaw16, false)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Rar178Pipeline, rgb24, kOutputRgb24, true)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
