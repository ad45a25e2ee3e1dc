// The camera subframe for a rectangle drawn on a binned frame: it always lies
// inside the sensor.
#include <gtest/gtest.h>

#include <limits>

#include "guiding/VPSubframe.h"

// The drawn rectangle is scaled by the binning and placed relative to the current frame's origin,
// then limited to the sensor.
TEST(Subframe, TheDrawnRectangleIsScaledByTheBinningAndKeptInsideTheSensor) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const PXResolution sensor{1280, 960};
    struct Case {
        const char* what;
        ImageRect drawn;
        PXBinning binning;
        PXFrame current, expected;
    };
    // Crossing the far edges: 500 × 2 + 100 = 1100 and 400 × 2 + 50 = 850, so the widths are cut
    // to 1280 − 1100 = 180 and 960 − 850 = 110.
    const Case cases[] = {
        {"inside", {10.7, 5.2, 20.9, 15.5}, {2, 2}, {100, 50, 640, 480}, {120, 60, 40, 30}},
        {"crossing the far edges",
         {500, 400, 100, 100},
         {2, 2},
         {100, 50, 640, 480},
         {1100, 850, 180, 110}},
        {"beyond the far edges",
         {700, 600, 10, 10},
         {2, 2},
         {100, 50, 640, 480},
         {1279, 959, 1, 1}},
        {"before the near edges",
         {-100, -30.5, 50, 40},
         {1, 1},
         {10, 20, 640, 480},
         {0, 0, 50, 40}},
        {"no numbers", {nan, nan, nan, 1e300}, {1, 1}, {10, 20, 640, 480}, {10, 20, 1, 940}},
    };
    // Each case's label is printed with any failure, so the failing case can be identified.
    for (const Case& c : cases) {
        EXPECT_EQ(subframeForSelection(c.drawn, c.binning, c.current, sensor), c.expected)
            << c.what;
    }
}
