#include "guiding/VPErrorScale.h"

#include <cmath>

#include "support/Settings.h"

VPErrorScale VPErrorScale::load(const Settings& settings) {
    const double resolution = settings.doubleForKey("resolution", 0);
    if (std::isfinite(resolution) && resolution > 0) {
        return {resolution, true};
    }
    return {};
}
