/*
 * Steps, shows, fits and applies the zoom divisor. Each function is a pure calculation on its
 * arguments and the header's two limits, with no shared state.
 */
#include "guiding/VPImageZoom.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VPImageZoom {

double zoomedIn(double zoom) {
    return std::max(zoom / 2, kMinimum);
}

double zoomedOut(double zoom) {
    return std::min(zoom * 2, kMaximum);
}

int percent(double zoom) {
    // trunc drops the fraction toward zero: a divisor of 3 gives 33.33…, shown as 33.
    const double value = std::trunc(100 / zoom);
    // Divisors stay within the limits, but a caller may set any.
    if (!(std::abs(value) <= std::numeric_limits<int>::max())) {
        return 0;
    }
    return static_cast<int>(value);
}

std::optional<double> fitting(double frameWidth, double frameHeight, double areaWidth,
                              double areaHeight) {
    if (!(areaWidth > 0) || !(areaHeight > 0) || !(frameWidth > 0) || !(frameHeight > 0)) {
        return std::nullopt;
    }
    const double zoom = std::max(frameWidth / areaWidth, frameHeight / areaHeight);
    if (!std::isfinite(zoom)) {
        return std::nullopt;
    }
    return zoom;
}

ImageRect toFrame(const ImageRect& viewRect, double zoom) {
    return {std::round(viewRect.x * zoom), std::round(viewRect.y * zoom),
            std::round(viewRect.width * zoom), std::round(viewRect.height * zoom)};
}

}  // namespace VPImageZoom
