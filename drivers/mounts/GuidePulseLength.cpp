/*
 * Turns one axis of a guide pulse in seconds into a whole count of microseconds, dropping values
 * that are not finite and capping long ones, and logs either case.
 */
#include "drivers/mounts/GuidePulseLength.h"

#include <cmath>
#include <string>

#include "support/Log.h"

uint32_t guidePulseMicroseconds(double seconds, std::string_view axis) {
    const std::string name(axis);
    if (!std::isfinite(seconds)) {
        logFormat("%s guide pulse of %f s not sent", name.c_str(), seconds);
        return 0;
    }
    // The sign is dropped: -0.0025 s gives 2500.
    const double microseconds = std::trunc(std::fabs(seconds) * 1e6);
    if (microseconds > kLongestGuidePulseMicroseconds) {
        logFormat("%s guide pulse of %.3f s cut to %.6f s", name.c_str(), seconds,
                  kLongestGuidePulseSeconds);
        return kLongestGuidePulseMicroseconds;
    }
    return static_cast<uint32_t>(microseconds);
}
