#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

// Median timing for frame benchmarks: the median keeps a busy machine's stalls
// out of the figures, and the median time of a plain copy of a frame's bytes is
// the floor that they report their times against (x_memcpy).

using BenchClock = std::chrono::steady_clock;

inline double secondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

inline double median(std::vector<double> seconds) {
    const auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
    std::nth_element(seconds.begin(), middle, seconds.end());
    return *middle;
}

// The median time of a copy of `bytes` bytes over at least 50 copies and 0.2 s,
// in seconds; measured once per size and program run.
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
        const auto start = BenchClock::now();
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        seconds.push_back(secondsSince(start));
        total += seconds.back();
    }
    return measured[bytes] = median(std::move(seconds));
}
