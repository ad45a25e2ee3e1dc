#include "guiding/VPSubframe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The value truncated toward zero, times the factor, plus the offset, held inside
// [low, high]; a value that is not a number counts as 0. The arithmetic runs in
// double so that no drawn value can overflow an integer.
int64_t placed(double value, int64_t factor, int64_t offset, int64_t low, int64_t high) {
    const double whole = std::isfinite(value) ? std::trunc(value) : 0;
    const double position =
        static_cast<double>(offset) + whole * static_cast<double>(std::max<int64_t>(factor, 1));
    return static_cast<int64_t>(
        std::clamp(position, static_cast<double>(low), static_cast<double>(std::max(low, high))));
}

}  // namespace

PXFrame subframeForSelection(const ImageRect& drawn, PXBinning binning, PXFrame current,
                             PXResolution sensor) {
    PXFrame frame;
    frame.left = placed(drawn.x, binning.horizontal, current.left, 0, sensor.width - 1);
    frame.top = placed(drawn.y, binning.vertical, current.top, 0, sensor.height - 1);
    frame.width = placed(drawn.width, binning.horizontal, 0, 1, sensor.width - frame.left);
    frame.height = placed(drawn.height, binning.vertical, 0, 1, sensor.height - frame.top);
    return frame;
}
