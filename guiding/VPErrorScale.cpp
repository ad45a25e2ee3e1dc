/*
 * Turns a frame's binning cards and the "resolution" setting into the unit that guiding errors are
 * shown in; binningFactor makes every factor a finite number of at least 1.
 */
#include "guiding/VPErrorScale.h"

#include <cmath>

#include "image/FITSImage.h"
#include "support/Settings.h"

namespace {

double binningFactor(double factor) {
    return std::isfinite(factor) && factor >= 1 ? factor : 1;
}

}  // namespace

VPFrameBinning VPFrameBinning::of(const FITSImage& frame) {
    return {binningFactor(frame.horiznotalBinning()), binningFactor(frame.verticalBinning())};
}

VPErrorScale VPErrorScale::load(const Settings& settings) {
    const double resolution = settings.doubleForKey("resolution", 0);
    if (std::isfinite(resolution) && resolution > 0) {
        return {resolution, true};
    }
    return {};
}

VPErrorScale VPErrorScale::binned(const VPFrameBinning& binning) const {
    if (!arcseconds) {
        return *this;
    }
    // Binning 2 by 4 gives a factor of 3, so 0.8 arcseconds per pixel becomes 2.4.
    const double factor = (binningFactor(binning.horizontal) + binningFactor(binning.vertical)) / 2;
    return {perPixel * factor, true};
}
