// A USB 3 camera's video all the way to the caller: the fake camera sends
// 1936 x 1096 frames of 8 or 16 bits at 170 per second, the capture routine reads them on its
// thread in asynchronous pieces, checks and zeroes their control words and offers them to the frame
// queue, and the caller takes each with GetImage (RAW8 or RAW16, gamma 50).
//
// Times GetImage once a frame is ready (the caller's whole cost: the capture
// thread copies nothing) and reports the median as a multiple of a plain copy of
// the frame (x_memcpy), with the frames the queue refused (refused: 0 when the
// caller keeps up) and the frames lost on the way (lost: gaps in the numbers the
// fake wrote into each frame).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/FrameTiming.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/model/TestModelCamera.h"

namespace {

using frame_timing::Clock;

void numbered(uint32_t number, std::span<uint8_t> bytes) {
    std::memcpy(bytes.data() + 8, &number, sizeof number);
}

void BM_CapturePipeline(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    const bool sixteen = state.range(2) == 2;
    const auto fps = static_cast<int32_t>(state.range(3));

    FakeUsbEnvironment usb;
    FakeZlkCamera device(usb, zlk_test::kTestProduct, FakeZlkFrameFormat::usb3Counter);
    device.setReply(0xB4, {1});
    device.setPattern(numbered);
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
    const auto bytes = static_cast<int32_t>(camera->FrameBytes());
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    const double floor = frame_timing::memcpySeconds(static_cast<size_t>(bytes));
    uint32_t last = 0;
    int64_t lost = 0;
    const auto frame = [&] {
        while (camera->frameQueue->ReadyCount() == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const auto start = Clock::now();
        const bool got = camera->GetImage(out.data(), bytes, -1);
        const double took = frame_timing::secondsSince(start);
        uint32_t number = 0;
        std::memcpy(&number, out.data() + 8, sizeof number);
        if (last != 0 && number > last + 1) {
            lost += number - last - 1;
        }
        last = number;
        return got ? took : -1.0;
    };
    for (int round = 0; round < 4; ++round) {
        frame();
    }
    const int32_t refusedBefore = camera->droppedFrames;
    lost = 0;
    const double perFrame = frame_timing::timeFrames(state, frame);
    const int32_t refused = camera->droppedFrames - refusedBefore;
    camera->StopCapture();
    if (perFrame > 0) {
        state.counters["x_memcpy"] = perFrame / floor;
        state.counters["refused"] = refused;
        state.counters["lost"] = static_cast<double>(lost);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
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
