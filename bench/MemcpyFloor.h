#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

// The fastest of a few plain copies of the bytes, in milliseconds: the floor
// that benchmarks of byte-stream work report their times against (x_memcpy).
inline double memcpyMilliseconds(const std::string& bytes) {
    using Clock = std::chrono::steady_clock;
    std::string target(bytes.size(), '\0');
    double best = 1e9;
    for (int run = 0; run < 10; ++run) {
        const auto start = Clock::now();
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        best =
            std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}
