// The fixed cost of a frame through the USB 3 frame output: a 64 x 2 frame (the
// smallest region) offered to the camera's frame queue and taken by GetImage of
// the test model, over and over. Per-frame overhead (the queue's hand-over, the
// locks, the output steps) is what it measures; the aim is 10,000 frames a
// second or more.
//
// Reports the median time per frame and frames_per_s from it, for 8-bit raw,
// 16-bit raw and the colour model's RGB24.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/FrameTiming.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/model/TestModelCamera.h"

namespace {

using frame_timing::Clock;

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 2;

void BM_SmallFrame(benchmark::State& state) {
    const bool colour = state.range(0) != 0;
    const auto type = static_cast<int32_t>(state.range(1));
    FakeUsbEnvironment usb;
    FakeZlkCamera device(usb, zlk_test::kTestProduct, FakeZlkFrameFormat::usb3Counter);
    auto camera =
        MakeCamera<zlk_test::TestModelCamera>(colour ? zlk_test::kTestColour : zlk_test::kTestMono);
    if (!camera->OpenCamera(1) || !camera->InitCamera() ||
        !camera->SetResolution(kWidth, kHeight, 1, type)) {
        state.SkipWithError("the camera did not open");
        return;
    }
    const auto bytes = static_cast<int32_t>(camera->FrameBytes());
    const std::vector<uint8_t> frame(static_cast<size_t>(bytes), 0x55);
    const size_t pixelBytes = type == kOutputRgb24 ? 3 : type == kOutputRaw16 ? 2 : 1;
    std::vector<uint8_t> out(static_cast<size_t>(kWidth * kHeight) * pixelBytes);
    CFrameQueue& queue = *camera->frameQueue;
    const double perFrame = frame_timing::timeFrames(state, [&] {
        const auto start = Clock::now();
        while (!queue.InsertBuff(frame.data(), bytes)) {
        }
        const bool got = camera->GetImage(out.data(), static_cast<int32_t>(out.size()), -1);
        benchmark::ClobberMemory();
        return got ? frame_timing::secondsSince(start) : -1.0;
    });
    if (perFrame > 0) {
        state.counters["frames_per_s"] = 1.0 / perFrame;
    }
    camera->CloseCamera();
}

BENCHMARK(BM_SmallFrame)
    ->ArgNames({"colour", "type"})
    ->Args({0, kOutput8Bit})
    ->Args({0, kOutputRaw16})
    ->Args({1, kOutputRgb24})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
