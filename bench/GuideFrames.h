#pragma once

// Full-size guide frames for the benchmarks, and the cost of a plain copy of one,
// which is the memory-bandwidth floor of any pass over a frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

#include "image/FITSImage.h"

namespace bench {

constexpr int kWidth = 4656;
constexpr int kHeight = 3520;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
constexpr int64_t kFrameBytes = static_cast<int64_t>(kPixels * sizeof(uint16_t));

// A sky background near the level with noise only: a narrow range of values.
inline FITSImage::Plane backgroundPlane(uint16_t level, std::mt19937& generator) {
    std::normal_distribution<float> noise(level, 30);
    FITSImage::Plane plane(kPixels);
    for (uint16_t& sample : plane) {
        sample = static_cast<uint16_t>(std::clamp(noise(generator), 0.0f, 65535.0f));
    }
    return plane;
}

// A sky background near the level with noise, some stars and a few saturated pixels.
inline FITSImage::Plane skyPlane(uint16_t level, unsigned seed) {
    std::mt19937 generator(seed);
    FITSImage::Plane plane = backgroundPlane(level, generator);
    std::uniform_int_distribution<size_t> position(0, kPixels - 1);
    for (int star = 0; star < 2000; ++star) {
        plane[position(generator)] = static_cast<uint16_t>(star % 50 == 0 ? 65535 : 20000);
    }
    return plane;
}

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The fastest of a few plain copies of one frame: the floor the frame paths are
// held to.
inline double memcpyMilliseconds() {
    const FITSImage::Plane source = skyPlane(1000, 1);
    FITSImage::Plane target(kPixels);
    double best = 1e9;
    for (int run = 0; run < 10; ++run) {
        const auto start = Clock::now();
        std::memcpy(target.data(), source.data(), kFrameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        best = std::min(best, millisecondsSince(start));
    }
    return best;
}

inline void setBytesProcessed(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

}  // namespace bench
