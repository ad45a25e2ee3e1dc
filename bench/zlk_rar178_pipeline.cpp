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

#include <chrono>

#include "bench/CapturePipeline.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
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

size_t imageBytes(int32_t type) {
    const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
    switch (type) {
        case kOutputRgb24:
            return pixels * 3;
        case kOutputRaw16:
            return pixels * 2;
        default:
            return pixels;
    }
}

void BM_Rar178Pipeline(benchmark::State& state, int32_t type, bool highSpeed) {
    constexpr int32_t kBandwidth = 100;
    const bool sixteen = type == kOutputRaw16;
    const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * (sixteen ? 2 : 1);
    const double fps = pacedFps(kBandwidth, frameBytes);

    // The camera reads and saves its settings in a folder of its own, never the
    // user's.
    const ConfigFolder settings;
    FakeUsbEnvironment usb;
    FakeZlkCamera device(usb, kProduct, FakeZlkFrameFormat::usb3Counter,
                         fakeZlkRowPersonality({.format = FakeZlkFrameFormat::usb3Counter,
                                                .streamRegisterGates = true}));
    device.setReply(0xB4, {1});  // a USB 3 host
    device.setPattern(capture_pipeline::numbered);
    device.setFrameInterval(std::chrono::nanoseconds(static_cast<int64_t>(1e9 / fps)));

    const CameraPtr camera = makeCamera();
    // RAW8 of a colour camera is its Bayer data as it came.
    camera->rawOutput = type == kOutput8Bit;
    if (!camera->OpenCamera(1) || !camera->InitCamera() ||
        !camera->SetResolution(kWidth, kHeight, 1, type)) {
        state.SkipWithError("the camera did not open");
        return;
    }
    // High-speed readout changes the sensor's line timing, not the frame's bytes.
    camera->SetHighSpeedMode(highSpeed);
    camera->SetFPSPerc(kBandwidth, false);
    if (usb3FrameBytes(*camera) != frameBytes || !camera->StartCapture(false)) {
        state.SkipWithError("the camera did not start");
        return;
    }
    capture_pipeline::takeFrames(state, *camera, frameBytes, imageBytes(type), fps);
    camera->StopCapture();
    camera->CloseCamera();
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
