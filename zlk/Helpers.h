#pragma once

#include <cstdint>

// Milliseconds on the current clock (support/Clock.h: a steady clock, never the
// time of day). Only differences of two readings mean anything.
uint64_t GetTimeMs();

constexpr int32_t MaxInt(int32_t a, int32_t b) {
    return a > b ? a : b;
}

constexpr int32_t MinInt(int32_t a, int32_t b) {
    return a < b ? a : b;
}
