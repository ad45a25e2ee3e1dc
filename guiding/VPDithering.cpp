#include "guiding/VPDithering.h"

#include <cmath>
#include <memory>
#include <random>

namespace {

double randomShift(double amplitude, const VPUniformRandom& random) {
    const double sign = random() > 0.5 ? 1 : -1;
    return random() * sign * amplitude;
}

}  // namespace

VPUniformRandom seededUniformRandom(uint64_t seed) {
    auto generator = std::make_shared<std::mt19937_64>(seed);
    return [generator] {
        // The distribution may round up to 1 itself; the range stays open.
        const double value = std::uniform_real_distribution<double>(0, 1)(*generator);
        return value < 1 ? value : std::nextafter(1.0, 0.0);
    };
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
