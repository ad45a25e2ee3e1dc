// Full-frame video of a 1280 x 960 USB 2 camera through the USB 2 capture
// routine to the caller: the fake camera sends frames with the head marker on
// endpoint 0x82 at the rates of the USB 2 link (34.2 frames a second of 8 bits,
// 17.1 of 16 bits), the capture routine reads each in one synchronous transfer
// and offers it to the frame queue, and the caller takes each with GetImage,
// gamma 50. Cases: RAW8, RAW16 (with the 12-bit sample step) and RGB24 (the
// colour camera's 8-bit frame debayered, reported apart since its image is three
// times the frame). The exposure is 100 ms: at shorter video exposures GetImage
// hands a frame over only once the next one has come, which adds a frame
// interval of waiting, not of work, to each call. The counters are those of
// bench/CapturePipeline.h, but for `lost` of RAW16, whose sample step rewrites
// the frame number; run under `taskset -c N` to see whether the rate holds on one
// core.
//
// The camera under test is made by makeCamera(), the one place to switch: until
// the 1280 x 960 model classes are in, it is the test model at their frame size
// with the USB 2 capture row and frame output.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/CapturePipeline.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/model/TestModelCamera.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 960;

CameraPtr makeCamera(bool colour) {
    const ZlkModelInfo model =
        zlk_test::resized(colour ? zlk_test::kTestColour : zlk_test::kTestMono, kWidth, kHeight);
    auto camera = MakeCamera<zlk_test::TestModelCamera>(model);
    camera->usb2Row = zlk_test::kTestUsb2Row;
    camera->usb2Output = colour ? &kUsb2Duz120Colour : &kUsb2Duz120Mono;
    return CameraPtr(camera.release());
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

void BM_Usb2Pipeline(benchmark::State& state, int32_t type, double fps) {
    const bool sixteen = type == kOutputRaw16;
    const bool colour = type == kOutputRgb24;
    const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * (sixteen ? 2 : 1);

    // The camera reads and saves its settings in a folder of its own, never the
    // user's.
    const ConfigFolder settings;
    FakeUsbEnvironment usb;
    FakeZlkCamera device(usb, zlk_test::kTestProduct, FakeZlkFrameFormat::usb2Head);
    device.setPattern(capture_pipeline::numbered);
    device.setFrameInterval(std::chrono::nanoseconds(static_cast<int64_t>(1e9 / fps)));

    const CameraPtr camera = makeCamera(colour);
    if (!camera->OpenCamera(1) || !camera->InitCamera() ||
        !camera->SetResolution(kWidth, kHeight, 1, type)) {
        state.SkipWithError("the camera did not open");
        return;
    }
    camera->SetExp(100000, false);
    if (usb2FrameBytes(*camera, zlk_test::kTestUsb2Row.traits) != frameBytes ||
        !camera->StartCapture(false)) {
        state.SkipWithError("the camera did not start");
        return;
    }
    capture_pipeline::takeFrames(state, *camera, frameBytes, imageBytes(type), fps);
    camera->StopCapture();
    camera->CloseCamera();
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
