/*
 * Checks the pure text conversions the LX200 mount uses for its commands: site and goto angles and
 * guide pulse commands. It also checks that neither these nor the reading of sexagesimal replies
 * change under a decimal-comma locale. Each table row is traced with SCOPED_TRACE, so a failing
 * row names itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "drivers/mounts/LXAngleText.h"
#include "support/Sexagesimal.h"
#include "tests/testsupport/ScopedLocale.h"

namespace {

// A NaN angle gives an empty text in each of the four converters, as the last four rows show.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LXAngleText, AnglesOfTheSiteAndOfGotos) {
    struct Case {
        const char* what;
        std::function<std::string(double)> text;
        double value;
        const char* expected;
    };
    // Latitude keeps a sign and two degree digits even at -0.25 (-00*15). Longitude is negated and
    // wrapped into 0..360, so 15 gives 345 and -400 gives 40. Right ascension wraps into one day
    // after rounding, so 23.99999 h and 24 both give 00:00:00, and -1 gives 23. Declination rounds
    // 89.99999 up to +90*00:00.
    const Case cases[] = {
        {"latitude", lxLatitudeText, 48.5, "+48*30"},
        {"latitude", lxLatitudeText, -33.5, "-33*30"},
        {"latitude", lxLatitudeText, -0.25, "-00*15"},
        {"longitude", lxLongitudeText, -71.25, "071*15"},
        {"longitude", lxLongitudeText, 15, "345*00"},
        {"longitude", lxLongitudeText, 0, "000*00"},
        {"longitude", lxLongitudeText, 360, "000*00"},
        {"longitude", lxLongitudeText, -400, "040*00"},
        {"right ascension", lxRightAscensionText, 5.5, "05:30:00"},
        {"right ascension", lxRightAscensionText, 12.999999, "13:00:00"},  // 59.9964 s carries
        {"right ascension", lxRightAscensionText, 23.99999, "00:00:00"},   // not 24:00:00
        {"right ascension", lxRightAscensionText, 24, "00:00:00"},
        {"right ascension", lxRightAscensionText, -1, "23:00:00"},
        {"declination", lxDeclinationText, -12.25, "-12*15:00"},
        {"declination", lxDeclinationText, 89.99999, "+90*00:00"},
        {"declination", lxDeclinationText, -0.5, "-00*30:00"},
        {"declination", lxDeclinationText, 0, "+00*00:00"},
        {"latitude", lxLatitudeText, kNaN, ""},
        {"longitude", lxLongitudeText, kNaN, ""},
        {"right ascension", lxRightAscensionText, kNaN, ""},
        {"declination", lxDeclinationText, kNaN, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.value));
        EXPECT_EQ(c.text(c.value), c.expected);
    }
}

TEST(LXAngleText, PulseCommandsPadWithBlanksAndHoldTheLongestPulse) {
    struct Case {
        char direction;
        double seconds;
        const char* expected;
    };
    // Seconds become whole milliseconds, truncated (12.3456 s gives 12345), with the sign dropped
    // and blanks padding to four places. 1e12 s and negative infinity both come out at the same
    // cap.
    const Case cases[] = {
        {'w', 0.5, ":Mgw 500#"},
        {'e', -0.25, ":Mge 250#"},
        {'n', 2, ":Mgn2000#"},
        {'s', 12.3456, ":Mgs12345#"},
        {'w', 0.0004, ":Mgw   0#"},
        {'n', 1e12, ":Mgn4294967#"},
        {'e', -std::numeric_limits<double>::infinity(), ":Mge4294967#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(lxPulseCommand(c.direction, c.seconds), c.expected);
    }
    // lxLongestPulse is the cap on either sign; a NaN length gives no pulse at all.
    EXPECT_EQ(lxPulseMagnitude(-1e12), lxLongestPulse);
    EXPECT_EQ(lxPulseMagnitude(kNaN), 0);
}

// The application takes the user's locale at start-up; a decimal comma must not
// reach the wire or the reading of replies.
TEST(LXAngleText, TextsDoNotDependOnTheLocale) {
    const ScopedLocale german(decimalCommaLocale);
    if (!german.active()) {
        GTEST_SKIP() << "no German locale installed";
    }
    EXPECT_EQ(lxRightAscensionText(5.5), "05:30:00");
    EXPECT_EQ(lxPulseCommand('w', 1.5), ":Mgw1500#");
    // 12 degrees and 34.5 minutes are read with a point whatever the locale: 12 + 34.5/60 =
    // 12.575.
    EXPECT_DOUBLE_EQ(parseSexagesimal("12:34.5"), 12.575);
}

}  // namespace
