// One frame's way through the ZLK frame queue: offered by the capture thread,
// copied into a slot by the queue's insertion thread and copied out by the
// reader, for 16-bit guide-camera frames (1936 x 1096) and the largest sensor's
// (7376 x 4928). Reports the median time from the offer to the end of the read
// as a multiple of a plain copy of the frame measured in the same run
// (x_memcpy); the two copies make 2 the least it can be.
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
    const auto bytes = static_cast<int32_t>(width * height * 2);
    CFrameQueue queue(bytes);
    queue.StartInstBufThr();
    uint8_t* const frame = queue.XferBuff();
    std::memset(frame, 1, static_cast<size_t>(bytes));
    std::vector<uint8_t> out(static_cast<size_t>(bytes), 2);
    const double floor = frame_timing::memcpySeconds(static_cast<size_t>(bytes));
    // Untimed rounds first: both slots get their pages before the timing starts.
    const auto roundTrip = [&] {
        // The previous frame's copy may still be letting go of the queue.
        while (!queue.InsertBuff(frame, bytes)) {
        }
        return queue.ReadBuff(out.data(), bytes, -1);
    };
    for (int round = 0; round < 4; ++round) {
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
    }
    if (!seconds.empty()) {
        state.counters["x_memcpy"] = frame_timing::median(std::move(seconds)) / floor;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

BENCHMARK(BM_FrameQueue)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameQueue)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
