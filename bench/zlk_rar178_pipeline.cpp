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
// The camera under test is made by makeCamera() below, the one place to switch.
// Until the model class CCamera178C exists, the test model stands in with the
// RAR178ER's sensor size, product id, transfer factors and first-row
// replacement, and its capture row. To measure the model itself, have
// makeCamera() return MakeCamera<CCamera178C>() and add the models' library to
// this benchmark's DEPS; nothing else changes.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/CapturePipeline.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "tests/zlk/model/TestModelCamera.h"

namespace {

constexpr uint16_t kProduct = 0x178A;
constexpr int32_t kWidth = 3096;
constexpr int32_t kHeight = 2080;

// Transfer factor 1 at hardware bin 2 and 2 at bin 4, else the bin; row 0 is
// replaced by row 2 before the marker pixels are restored.
constexpr Usb3OutputTraits kOutput{.colour = true,
                                   .hardwareBinFactor = {1, 1, 1, Usb3OutputTraits::kTheBin, 2},
                                   .copyFirstRow = true};
// 512 KiB pieces in video, a synchronous snap, the common stream control on
// sensor register 0x3000 and FPGA register 0: the common row.
constexpr Usb3CaptureRow kCapture{};

CameraPtr makeCamera() {
    const ZlkModelInfo model =
        zlk_test::withProduct(zlk_test::resized(zlk_test::kTestColour, kWidth, kHeight), kProduct);
    auto camera = MakeCamera<zlk_test::TestModelCamera>(model, kOutput);
    camera->captureRow = kCapture;
    return CameraPtr(std::move(camera));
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
    // High-speed readout changes the sensor's line timing, not the frame's bytes
    // (the stand-in has none and refuses it).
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
