// A USB 3 camera frame's way from the capture routine to the caller's image:
// offered to the camera's frame queue with InsertBuff in one of the queue's
// transfer buffers, taken in as a slot by the queue's insertion thread, then
// GetImage of the test model: the ready slot traded for the work buffer, the
// marker pixels put back, the gamma table (gamma 30) or none (gamma 50), the flip
// pass and the copy into the caller's buffer.
//
// Reports the median time per frame as a multiple of a plain copy of the output
// measured in the same run (x_memcpy; the one copy makes 1 the least it can be
// without gamma) and the output rate in MB/s (MB_per_s), for 1936 x 1096 frames
// of 8 bits (RAW8) and 16 bits (RAW16).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/FrameTiming.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/model/TestModelCamera.h"

namespace {

using frame_timing::Clock;

void BM_GetImage(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    const bool sixteen = state.range(2) == 2;
    const auto gamma = static_cast<int32_t>(state.range(3));

    FakeUsbEnvironment usb;
    FakeZlkCamera device(usb, zlk_test::kTestProduct, FakeZlkFrameFormat::usb3Counter);
    auto camera = MakeCamera<zlk_test::TestModelCamera>(
        zlk_test::resized(zlk_test::kTestMono, width, height));
    if (!camera->OpenCamera(1) || !camera->InitCamera() ||
        !camera->SetResolution(width, height, 1, sixteen ? kOutputRaw16 : kOutput8Bit) ||
        camera->SetControlValue(kCtrlGamma, gamma, false) != 0) {
        state.SkipWithError("the camera did not open");
        return;
    }
    const auto bytes = static_cast<int32_t>(camera->FrameBytes());
    std::vector<uint8_t> source(static_cast<size_t>(bytes));
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    }
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    const double floor = frame_timing::memcpySeconds(static_cast<size_t>(bytes));
    CFrameQueue& queue = *camera->frameQueue;
    const auto frame = [&] {
        uint8_t* const buffer = queue.XferBuff();
        std::memcpy(buffer, source.data(), source.size());  // the controller's DMA
        const auto start = Clock::now();
        while (!queue.InsertBuff(buffer, bytes)) {
        }
        const bool got = camera->GetImage(out.data(), bytes, -1);
        benchmark::ClobberMemory();
        return got ? frame_timing::secondsSince(start) : -1.0;
    };
    for (int round = 0; round < 4; ++round) {
        frame();
    }
    if (const double perFrame = frame_timing::timeFrames(state, frame); perFrame > 0) {
        state.counters["x_memcpy"] = perFrame / floor;
        state.counters["MB_per_s"] = bytes / perFrame / 1e6;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    camera->CloseCamera();
}

BENCHMARK(BM_GetImage)
    ->ArgNames({"width", "height", "bytes", "gamma"})
    ->Args({1936, 1096, 1, 50})
    ->Args({1936, 1096, 1, 30})
    ->Args({1936, 1096, 2, 50})
    ->Args({1936, 1096, 2, 30})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
