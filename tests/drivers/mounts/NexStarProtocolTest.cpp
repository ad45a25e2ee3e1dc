/*
 * Tests the NexStar protocol helpers on their own, without a controller: model names from vendor
 * and product, position commands and replies, and pulse lengths and messages. Each table feeds
 * edge values (wrapping, out-of-range, NaN and infinity, malformed text) through one pure
 * function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>

#include "drivers/mounts/NexStarProtocol.h"

namespace {

TEST(NexStarProtocol, ModelNames) {
    struct Case {
        VENDOR vendor;
        std::optional<int64_t> product;
        const char* name;
    };
    // Unknown products fall back to the vendor name, as does a missing SkyWatcher product, and an
    // unknown vendor is "NexStar" whatever the product.
    const Case cases[] = {
        {VENDOR::CELESTRON, 1, "GPS Series"},
        {VENDOR::CELESTRON, 14, "CGEM DX"},
        {VENDOR::CELESTRON, 8, "Celestron"},
        {VENDOR::CELESTRON, 13, "Celestron"},
        {VENDOR::CELESTRON, 0, "Celestron"},
        {VENDOR::SKYWATCHER, 0, "EQ6 GOTO"},
        {VENDOR::SKYWATCHER, 6, "AZ-EQ5"},
        {VENDOR::SKYWATCHER, 7, "SkyWatcher"},
        {VENDOR::SKYWATCHER, std::nullopt, "SkyWatcher"},
        {VENDOR::UNKNOWN, 14, "NexStar"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nexStarModelName(c.vendor, c.product), c.name);
    }
}

// Every value becomes four digits per axis: the controller cuts commands by length.
TEST(NexStarProtocol, PositionCommandsAlwaysHaveFourDigitsPerAxis) {
    struct Case {
        double ra;
        double dec;
        const char* command;
    };
    // Values wrap into one turn and are truncated: -1 h becomes 23 h, 62805.3/65536 of a turn, so
    // F555; -400 degrees becomes 320, so E38E. A full 24 h or 360 degrees wraps to 0000, and NaN
    // or infinity also gives 0000.
    const Case cases[] = {
        {5.5, -12.25, "R3AAA,F749"}, {12, 90, "R8000,4000"},
        {0, -90, "R0000,C000"},      {23.99999, 359.99999, "RFFFF,FFFF"},
        {24, 360, "R0000,0000"},     {-1, -400, "RF555,E38E"},
        {48.5, 720.5, "R0555,005B"}, {NAN, INFINITY, "R0000,0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(nexStarPositionCommand('R', c.ra, c.dec), c.command);
    }
    EXPECT_EQ(nexStarPositionCommand('S', 5.5, -12.25), "S3AAA,F749");
}

// Exactly four hexadecimal digits per axis, as the controller sends them.
TEST(NexStarProtocol, PositionRepliesAreTwoFourDigitNumbers) {
    struct Case {
        const char* reply;
        std::optional<std::pair<double, double>> position;
    };
    // Lowercase digits are taken; 8000 for declination is 180 while 8001 wraps to -179.99; signs,
    // prefixes, spaces, wrong widths, other separators and trailing fields are all refused.
    const Case cases[] = {
        {"8000,4000", {{12, 90}}},
        {"0000,C000", {{0, -90}}},
        {"3aaa,f749", {{5.49976, -12.25525}}},
        {"FFFF,8000", {{23.99963, 180}}},
        {"8001,8001", {{12.00037, -179.99451}}},
        {"0000,80000000", std::nullopt},
        {"-1,0", std::nullopt},
        {"-001,0000", std::nullopt},
        {"+001,0000", std::nullopt},
        {"000,0000", std::nullopt},
        {"00000,0000", std::nullopt},
        {" 000,0000", std::nullopt},
        {"0000,000g", std::nullopt},
        {"0x00,0000", std::nullopt},
        {"0000;0000", std::nullopt},
        {"0000,0000,", std::nullopt},
        {"3AAA", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto position = nexStarReadPosition(c.reply);
        ASSERT_EQ(position.has_value(), c.position.has_value());
        if (position) {
            EXPECT_NEAR(position->ra, c.position->first, 1e-5);
            EXPECT_NEAR(position->dec, c.position->second, 1e-5);
        }
    }
}

TEST(NexStarProtocol, PulseLengths) {
    // A pulse length is the magnitude, capped at nexStarLongestPulse for huge or infinite input,
    // and 0 for NaN.
    EXPECT_EQ(nexStarPulseLength(-0.5), 0.5);
    EXPECT_EQ(nexStarPulseLength(1e12), nexStarLongestPulse);
    EXPECT_EQ(nexStarPulseLength(-INFINITY), nexStarLongestPulse);
    EXPECT_EQ(nexStarPulseLength(NAN), 0);
    // The sixth byte holds hundredths of a second: an infinite pulse fills it with 255, and 0.005
    // s gives 1.
    EXPECT_EQ(nexStarPulseMessage(16, -INFINITY)[5], 255);
    EXPECT_EQ(nexStarPulseMessage(16, 0.005)[5], 1);
}

}  // namespace
