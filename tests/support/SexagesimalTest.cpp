#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "support/Sexagesimal.h"
#include "tests/testsupport/ScopedLocale.h"

TEST(Sexagesimal, JoinsFieldsWithSeparators) {
    struct Case {
        double value;
        const char* expected;
        bool seconds;
    };
    const Case cases[] = {
        {12.5, "12:30", false},
        {12.5, "12:30:00.00", true},
        {12.5125, "12:30:45.00", true},
        {-12.5, "-12:30:00.00", true},
        {-0.5, "-0:30:00.00", true},
        {0.0, "0:00:00.00", true},
        // 59.996 seconds rounds to 60.00 and carries into the minutes...
        {5 + 29.0 / 60 + 59.996 / 3600, "5:30:00.00", true},
        // ...and through the minutes into the whole part.
        {5 + 59.0 / 60 + 59.999 / 3600, "6:00:00.00", true},
        {-(5 + 59.0 / 60 + 59.999 / 3600), "-6:00:00.00", true},
        // Without seconds, minutes are truncated.
        {5 + 59.999 / 60, "5:59", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(
            sexagesimalString(c.value, ":",
                              c.seconds ? std::optional<std::string_view>(":") : std::nullopt),
            c.expected);
    }
    EXPECT_EQ(sexagesimalString(12.5125, "*", "'"), "12*30'45.00");
}

// The application runs in the user's locale; the seconds keep their full stop.
TEST(Sexagesimal, SecondsDoNotFollowTheLocale) {
    const ScopedLocale german(decimalCommaLocale);
    if (!german.active()) {
        GTEST_SKIP() << "no German locale installed";
    }
    EXPECT_EQ(sexagesimalString(5.5, ":", ":"), "5:30:00.00");
    EXPECT_EQ(sexagesimalString(-12.25 - 1.5 / 3600, ":", ":"), "-12:15:01.50");
}

TEST(Sexagesimal, FillsCallerFormatsWithCarry) {
    struct Case {
        const char* format;
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {"%02d:%02d:%02.0f", 5.5, "05:30:00"},
        {"%02d*%02d:%02.0f", 12.5125, "12*30:45"},
        {"%02d:%02d:%02.0f", 5 + 29.0 / 60 + 59.6 / 3600, "05:30:00"},
        {"%02d:%02d:%02.0f", 23 + 59.0 / 60 + 59.7 / 3600, "24:00:00"},
        {"%02d*%02d", 48.999, "48*59"},
        {"%03d*%02d", 7.25, "007*15"},
        {"%02d:%02d:%02.0f", 0.0, "00:00:00"},
        {"%02d*%02d:%02.0f", 0.0, "00*00:00"},
        // Conversions other than two whole numbers and the seconds are refused.
        {"%s", 1.0, ""},
        {"%02d:%02d:%02.0f:%d", 1.0, ""},
        {"%f:%d", 1.0, ""},
        {"%*d:%02d", 1.0, ""},
        // Widths and precisions are bounded, so a format cannot ask for a huge text.
        {"%020d:%02d", 1.0, "00000000000000000001:00"},
        {"%021d:%02d", 1.0, ""},
        {"%02d:%0999999999d", 1.0, ""},
        {"%02d:%02d:%.21f", 1.0, ""},
        {"%02d:%02d:%2147483648.1f", 1.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatSexagesimal(c.format, c.value), c.expected);
    }
    EXPECT_EQ(formatSexagesimal("%02d:%02d:%02.0f", -1), "");
    EXPECT_EQ(formatSexagesimal("%02d:%02d:%02.0f", std::numeric_limits<double>::infinity()), "");
    EXPECT_EQ(sexagesimalString(std::nan(""), ":"), "");
}

// A format is filled with exactly two whole fields and, optionally, the seconds as a
// double: any other list would make the formatter read arguments it was never given.
TEST(Sexagesimal, FormatsTakeTwoWholeFieldsAndOptionalSecondsAndLiteralPercentSigns) {
    struct Case {
        const char* format;
        double value;
        const char* expected;
    };
    const Case cases[] = {
        // A doubled percent sign is text, not a conversion.
        {"%02d%%:%02d", 5.5, "05%:30"},
        {"%%%02d:%02d", 5.5, "%05:30"},
        {"%02d:%02d:%02.0f%%", 5.5, "05:30:00%"},
        {"%%d:%d:%d", 5.5, "%d:5:30"},
        {"%d:%%d", 5.5, ""},
        {"%02d:%02d%", 5.5, ""},
        // The seconds take the precision they are printed with, 6 by default.
        {"%d:%d:%f", 12.5125, "12:30:45.000000"},
        {"%d:%d:%.3f", 12.5125, "12:30:45.000"},
        // So the carry into the minutes comes where the printed seconds reach 60.
        {"%d:%02d:%f", 12.5 + 59.999996 / 3600, "12:30:59.999996"},
        {"%d:%02d:%f", 12.5 + 59.9999996 / 3600, "12:31:0.000000"},
        {"%d:%02d:%.5f", 12.5 + 59.999996 / 3600, "12:31:0.00000"},
        // The seconds must be a double, the first two fields whole numbers.
        {"%d:%d:%d", 12.5125, ""},
        {"%02d:%02d:%02d", 12.5125, ""},
        {"%d:%f", 12.5125, ""},
        {"%d", 12.5125, ""},
        {"", 12.5125, ""},
        {"no fields", 12.5125, ""},
        // No more than three fields.
        {"%d:%d:%f:%f", 12.5125, ""},
        {"%d:%d:%d:%d", 12.5125, ""},
        {"%d:%d:%f:%%", 12.5125, "12:30:45.000000:%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatSexagesimal(c.format, c.value), c.expected);
    }
}

// The whole part is an int: a magnitude that rounds or carries up to INT_MAX still
// fits, INT_MAX itself and beyond give nothing.
TEST(Sexagesimal, MagnitudesUpToTheIntegerLimit) {
    const double belowLimit = std::nextafter(static_cast<double>(INT_MAX), 0.0);
    struct Case {
        double value;
        const char* format;  // nullptr: sexagesimalString with ":" and ":"
        const char* expected;
    };
    const Case cases[] = {
        {INT_MAX - 1.0, "%d:%02d", "2147483646:00"},
        {belowLimit, "%d:%02d", "2147483646:59"},
        // 59.99 seconds round to the next minute, and the minutes carry into INT_MAX.
        {belowLimit, "%d:%02d:%02.0f", "2147483647:00:00"},
        {belowLimit, nullptr, "2147483647:00:00.00"},
        {-belowLimit, nullptr, "-2147483647:00:00.00"},
        {INT_MAX, "%d:%02d", ""},
        {INT_MAX, nullptr, ""},
        {-static_cast<double>(INT_MAX), nullptr, ""},
        {1e10, "%d:%02d:%02.0f", ""},
        {-1e300, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::fixed << c.value << " " << (c.format ? c.format : ""));
        const std::string text =
            c.format ? formatSexagesimal(c.format, c.value) : sexagesimalString(c.value, ":", ":");
        EXPECT_EQ(text, c.expected);
    }
}

TEST(Sexagesimal, ReadsFieldsWithAnySeparator) {
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"12:30:45", 12.5125},
        {"-12 30", -12.5},
        {"-0:30", -0.5},
        {"5", 5.0},
        {"", 0.0},
        {"12*30'00", 12.5},
        {"12::30", 12.0 + 30.0 / 3600},
        {"1:2:3:4", 1 + 2.0 / 60 + 3.0 / 3600},
        {"x:30", 0.5},
        // Fields after the third are ignored, whatever they hold.
        {"1:2:3:4:5", 1 + 2.0 / 60 + 3.0 / 3600},
        {"-1:30:0:99", -1.5},
        // A seconds field that is no number reads as 0; one that starts with a
        // number reads as that number.
        {"12:30:abc", 12.5},
        {"12:30:45.5x", 12.5 + 45.5 / 3600},
        {"12:30:-36", 12.5 - 36.0 / 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(parseSexagesimal(c.text), c.expected, 1e-12);
    }
    EXPECT_TRUE(std::signbit(parseSexagesimal("-0")));
}
