#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "image/Geometry.h"

// Numbers drawn uniformly from [0, 1).
using VPUniformRandom = std::function<double()>;

// A source of VPUniformRandom numbers of its own, the same sequence in every run.
VPUniformRandom seededUniformRandom(uint64_t seed = 0);

// The 53 high bits of 64 random bits as a number in [0, 1), in steps of 2^-53:
// 0 for none set, 1 - 2^-53 for all.
double uniformFromBits(uint64_t bits);

// How long a dither counts as running after it was asked for, in seconds.
inline constexpr double kDitheringPeriod = 10.0;

// The lock position moved by a random amount of less than `amplitude` pixels on
// each axis, x first. Per axis two numbers are drawn: the first picks the sign
// (above one half is positive), the second the size.
ImagePoint ditheredPosition(ImagePoint lock, double amplitude, const VPUniformRandom& random);

// Why no dither can start from this lock position with this amplitude: the status
// text when either is not a finite number (the lock would be lost for good and
// guiding would stop correcting), nothing when it can.
std::optional<std::string_view> ditherRefusal(ImagePoint lock, double amplitude);

// The dithering periods: each dither starts one, and only the latest one's end
// ends the dithering, so a dither asked for while another runs gets its full
// period.
class VPDitherPeriods {
  public:
    // Starts a period and returns its ticket.
    uint64_t start() { return ++latest_; }
    // Whether the period of the ticket is the latest one.
    bool isLatest(uint64_t ticket) const { return ticket == latest_; }

  private:
    uint64_t latest_ = 0;
};
