#pragma once

#include <cstdint>
#include <string_view>

// The longest guide pulse a guide port sends and waits: the largest 32-bit count
// of microseconds, about 71 minutes.
inline constexpr uint32_t kLongestGuidePulseMicroseconds = UINT32_MAX;
inline constexpr double kLongestGuidePulseSeconds = kLongestGuidePulseMicroseconds / 1e6;

// The length of one axis of a guide pulse, in whole microseconds of |seconds|
// (truncated), held to kLongestGuidePulseMicroseconds. A value that is not finite
// gives 0: nothing is sent for it. A cut or dropped value is logged with the axis
// name ("RA", "Dec").
uint32_t guidePulseMicroseconds(double seconds, std::string_view axis);
