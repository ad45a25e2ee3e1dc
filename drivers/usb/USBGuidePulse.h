#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

// The pieces of a guide pulse given in signed seconds, shared by the USB cameras'
// guide ports.

// The relay of an axis: `positive` or `negative` by the sign, none for 0 or a value
// that is no number.
inline uint16_t usbPulseRelay(double seconds, uint16_t positive, uint16_t negative) {
    if (!std::isfinite(seconds) || seconds == 0) {
        return 0;
    }
    return seconds > 0 ? positive : negative;
}

// The length of a pulse, truncated to whole microseconds.
inline std::chrono::microseconds usbPulseLength(double seconds) {
    // Far beyond any pulse, and within the range of the count.
    constexpr double longest = 1e15;
    return std::chrono::microseconds(
        static_cast<int64_t>(std::min(std::fabs(seconds) * 1e6, longest)));
}
