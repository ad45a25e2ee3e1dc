/*
 * Draws a dither's random offsets and checks that one can start. Each axis takes a sign draw, then
 * a size draw; seededUniformRandom feeds them from a seeded 64-bit Mersenne Twister through
 * uniformFromBits.
 */
#include "guiding/VPDithering.h"

#include <cmath>
#include <memory>
#include <random>

namespace {

// With amplitude 2, draws 0.7 then 0.25 give +0.5; a sign draw of exactly 0.5 picks minus.
double randomShift(double amplitude, const VPUniformRandom& random) {
    const double sign = random() > 0.5 ? 1 : -1;
    return random() * sign * amplitude;
}

}  // namespace

double uniformFromBits(uint64_t bits) {
    // A double holds 53 bits exactly: scaled by 2^-53 they never round up to 1,
    // which more bits could (all 64 set, scaled by 2^-64, give 1).
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

VPUniformRandom seededUniformRandom(uint64_t seed) {
    // Shared, so that copies of the returned function draw from one sequence.
    auto generator = std::make_shared<std::mt19937_64>(seed);
    return [generator] { return uniformFromBits((*generator)()); };
}

ImagePoint ditheredPosition(ImagePoint lock, double amplitude, const VPUniformRandom& random) {
    lock.x += randomShift(amplitude, random);
    lock.y += randomShift(amplitude, random);
    return lock;
}

std::optional<std::string_view> ditherRefusal(ImagePoint lock, double amplitude) {
    if (!std::isfinite(lock.x) || !std::isfinite(lock.y)) {
        return "Lock position is not a number - not dithered";
    }
    if (!std::isfinite(amplitude)) {
        return "Dithering amount is not a number - not dithered";
    }
    return std::nullopt;
}
