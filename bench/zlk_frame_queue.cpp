// One frame's way through the ZLK frame queue: offered by the capture thread,
// taken in by the queue's insertion thread and copied out by the reader, for
// 16-bit guide-camera frames (1936 x 1096) and the largest sensor's (7376 x
// 4928). The frame is offered in one of the queue's transfer buffers, which
// becomes the slot (source 0), or in a buffer of the caller's, which is copied
// into the slot (source 1). Reports the median time from the offer to the end of
// the read as a multiple of the median plain copy of the frame, taken between
// the frames of the same run (x_memcpy); the reader's copy makes 1 the least it
// can be, a copy in makes 2.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/FrameTiming.h"
#include "zlk/FrameQueue.h"

namespace {

using frame_timing::Clock;

void BM_FrameQueue(benchmark::State& state) {
    const size_t width = state.range(0) == 0 ? 1936 : 7376;
    const size_t height = state.range(0) == 0 ? 1096 : 4928;
    const bool callersBuffer = state.range(1) != 0;
    const auto bytes = static_cast<int32_t>(width * height * 2);
    CFrameQueue queue(bytes);
    queue.StartInstBufThr();
    std::vector<uint8_t> own(static_cast<size_t>(bytes), 1);
    std::vector<uint8_t> out(static_cast<size_t>(bytes), 2);
    frame_timing::InterleavedCopy floor(static_cast<size_t>(bytes));
    const auto roundTrip = [&] {
        uint8_t* const frame = callersBuffer ? own.data() : queue.XferBuff();
        // The previous frame may still be letting go of the queue.
        while (!queue.InsertBuff(frame, bytes)) {
        }
        return queue.ReadBuff(out.data(), bytes, -1);
    };
    // Untimed rounds first: every buffer gets pages of its own before the timing
    // starts (unwritten memory would all be read from one shared page of zeros).
    for (int round = 0; round < 8; ++round) {
        std::memset(queue.XferBuff(), round, static_cast<size_t>(bytes));
        roundTrip();
    }
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!roundTrip()) {
            state.SkipWithError("the frame never arrived");
            break;
        }
        benchmark::ClobberMemory();
        seconds.push_back(frame_timing::secondsSince(start));
        state.SetIterationTime(seconds.back());
        floor.copy();
    }
    if (!seconds.empty()) {
        state.counters["x_memcpy"] = frame_timing::median(std::move(seconds)) / floor.seconds();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

BENCHMARK(BM_FrameQueue)
    ->ArgsProduct({{0}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameQueue)
    ->ArgsProduct({{1}, {0, 1}})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
