// The RMS of the guiding errors, and the random numbers behind the dither shift.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "guiding/VPDithering.h"
#include "guiding/VPGuidingStatistics.h"

TEST(GuidingStatistics, RMSOfTheErrorsCountedSinceTheLastReset) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> errors;  // RA, Dec
        bool resetAfter;
        double ra, dec;
    };
    const Case cases[] = {
        {"nothing counted", {}, false, 0, 0},
        {"one error", {{3, -4}}, false, 3, 4},
        {"two errors", {{3, 0}, {-3, 4}}, false, 3, std::sqrt(8.0)},
        {"reset after counting", {{3, 0}, {-3, 4}}, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VPGuidingStatistics statistics;
        for (const auto& [ra, dec] : c.errors) {
            statistics.addToRMS(ra, dec);
        }
        if (c.resetAfter) {
            statistics.resetRMS();
        }
        EXPECT_EQ(statistics.raRMS(), c.ra);
        EXPECT_DOUBLE_EQ(statistics.decRMS(), c.dec);
    }
}

// Dither draws come from 64 random bits; with all of them set the draw is still
// below 1, so a shift never reaches the amplitude.
TEST(GuidingStatistics, DitherDrawsStayBelowOneAtTheEdgesOfTheRandomBits) {
    constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();
    const double almostOne = std::nextafter(1.0, 0.0);
    const std::pair<uint64_t, double> cases[] = {
        {0, 0},
        {kAll, almostOne},
        {uint64_t{1} << 63, 0.5},
        {(uint64_t{1} << 11) - 1, 0},  // bits below the 53 kept
        {uint64_t{1} << 11, 0x1.0p-53},
        {kAll - (uint64_t{1} << 11), 1 - 0x1.0p-52},
    };
    for (const auto& [bits, expected] : cases) {
        EXPECT_EQ(uniformFromBits(bits), expected) << std::hex << bits;
    }

    // A source that gives only the largest or only the smallest draw.
    for (const uint64_t bits : {kAll, uint64_t{0}}) {
        const ImagePoint shift =
            ditheredPosition({0, 0}, 1.5, [bits] { return uniformFromBits(bits); });
        EXPECT_LT(std::abs(shift.x), 1.5);
        EXPECT_LT(std::abs(shift.y), 1.5);
        const double expected = bits ? 1.5 * almostOne : 0;
        EXPECT_EQ(shift, (ImagePoint{expected, expected}));
    }
}
