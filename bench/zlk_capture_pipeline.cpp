// A USB 3 camera's video all the way to the caller: the fake camera sends
// 1936 x 1096 frames of 8 or 16 bits at 170 per second, the capture routine reads them on its
// thread in asynchronous pieces, checks and zeroes their control words and offers them to the frame
// queue, and the caller takes each with GetImage (RAW8 or RAW16, gamma 50).
//
// Times GetImage once a frame is ready; the counters are those of
// bench/CapturePipeline.h.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/CapturePipeline.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/model/TestModelCamera.h"

namespace {

void BM_CapturePipeline(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    const bool sixteen = state.range(2) == 2;
    const auto fps = static_cast<int32_t>(state.range(3));

    FakeUsbEnvironment usb;
    FakeZlkCamera device(usb, zlk_test::kTestProduct, FakeZlkFrameFormat::usb3Counter);
    device.setReply(0xB4, {1});
    device.setPattern(capture_pipeline::numbered);
    if (fps > 0) {
        device.setFrameInterval(std::chrono::microseconds(1000000 / fps));
    }
    auto camera = MakeCamera<zlk_test::TestModelCamera>(
        zlk_test::resized(zlk_test::kTestMono, width, height));
    if (!camera->OpenCamera(1) || !camera->InitCamera() ||
        !camera->SetResolution(width, height, 1, sixteen ? kOutputRaw16 : kOutput8Bit) ||
        !camera->StartCapture(false)) {
        state.SkipWithError("the camera did not start");
        return;
    }
    const size_t bytes = camera->FrameBytes();
    capture_pipeline::takeFrames(state, *camera, bytes, bytes, fps);
    camera->StopCapture();
    camera->CloseCamera();
}

BENCHMARK(BM_CapturePipeline)
    ->ArgNames({"width", "height", "bytes", "fps"})
    ->Args({1936, 1096, 1, 170})
    ->Args({1936, 1096, 2, 170})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
