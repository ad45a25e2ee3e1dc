#pragma once

// Timing helpers of the frame benchmarks: medians keep a busy machine's stalls
// out of the figures, and each figure is set against a plain copy of the same
// bytes measured in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace frame_timing {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> seconds) {
    const auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
    std::nth_element(seconds.begin(), middle, seconds.end());
    return *middle;
}

// The median time of a copy of `bytes` bytes over at least 50 copies and 0.2 s,
// in seconds.
inline double memcpySeconds(size_t bytes) {
    static std::map<size_t, double> measured;
    if (const auto found = measured.find(bytes); found != measured.end()) {
        return found->second;
    }
    std::vector<uint8_t> source(bytes, 1);
    std::vector<uint8_t> target(bytes, 2);
    std::vector<double> seconds;
    double total = 0;
    while (seconds.size() < 50 || total < 0.2) {
        const auto start = Clock::now();
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        seconds.push_back(secondsSince(start));
        total += seconds.back();
    }
    return measured[bytes] = median(std::move(seconds));
}

// Runs `frame` once per iteration of `state` as the iteration's manual time.
// `frame` takes one frame and returns its seconds, or a negative value when no
// image came, which ends the run with an error. Returns the median seconds of
// the frames taken, or 0 when none was.
template <class Frame>
double timeFrames(benchmark::State& state, Frame&& frame) {
    std::vector<double> seconds;
    for (auto _ : state) {
        const double took = frame();
        if (took < 0) {
            state.SkipWithError("no image");
            break;
        }
        seconds.push_back(took);
        state.SetIterationTime(took);
    }
    return seconds.empty() ? 0 : median(std::move(seconds));
}

// The floor taken between a benchmark's frames: one plain copy of the frame's
// bytes after each frame, so that a busy machine slows the floor as it slows the
// frames, and the ratio of the two medians holds still.
class InterleavedCopy {
  public:
    explicit InterleavedCopy(size_t bytes) : source_(bytes, 1), target_(bytes, 2) {
        // The first copies give both buffers their pages.
        for (int round = 0; round < 4; ++round) {
            copy();
        }
        seconds_.clear();
    }

    void copy() {
        const auto start = Clock::now();
        std::memcpy(target_.data(), source_.data(), source_.size());
        benchmark::DoNotOptimize(target_.data());
        benchmark::ClobberMemory();
        seconds_.push_back(secondsSince(start));
    }

    // The median copy, in seconds; 0 before the first copy.
    double seconds() const { return seconds_.empty() ? 0 : median(seconds_); }

  private:
    std::vector<uint8_t> source_;
    std::vector<uint8_t> target_;
    std::vector<double> seconds_;
};

}  // namespace frame_timing
