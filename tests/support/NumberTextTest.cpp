// Lenient number reading for values that must be finite: what counts, what reads
// as 0 and what is refused.
#include "support/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

TEST(NumberText, AFiniteLeadingNumberCountsAndNoNumberReadsAsZero) {
    const std::pair<const char*, std::optional<double>> doubles[] = {
        {" 12.5x", 12.5},
        {"-0", 0.0},
        {"", 0.0},
        {"abc", 0.0},
        {"-", 0.0},
        {"1e308", 1e308},
        {"nan", std::nullopt},
        {"-inf", std::nullopt},
        {"infinity", std::nullopt},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"1e-400", std::nullopt},
    };
    for (const auto& [text, expected] : doubles) {
        SCOPED_TRACE(text);
        const std::optional<double> read = leadingFiniteDouble(text);
        EXPECT_EQ(read, expected);
        if (read) {
            EXPECT_FALSE(std::signbit(*read));
        }
    }
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    constexpr int64_t least = std::numeric_limits<int64_t>::min();
    const std::pair<const char*, std::optional<int64_t>> integers[] = {
        {" 4031abc", 4031},
        {"many", 0},
        {"", 0},
        {"9223372036854775807", most},
        {"-9223372036854775808", least},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, expected] : integers) {
        SCOPED_TRACE(text);
        EXPECT_EQ(leadingIntegerInRange(text), expected);
    }
}

// A sign must be followed by digits: a second sign leaves no number, which reads
// as 0 (or as nothing, for the strict reading), in every reading; the extremes
// with one sign read as themselves.
TEST(NumberText, ASecondSignLeavesNoNumber) {
    for (const char* text : {"--9223372036854775808", "--5", "+-5", "-+5", "++5", "--1.5e3"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(leadingInteger(text), 0);
        EXPECT_EQ(leadingIntegerInRange(text), 0);
        EXPECT_EQ(leadingDouble(text), 0.0);
        EXPECT_EQ(leadingFiniteDouble(text), 0.0);
        EXPECT_EQ(exactDouble(text), std::nullopt);
    }
    EXPECT_EQ(leadingInteger("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(leadingInteger("-99999999999999999999"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(leadingInteger("+9223372036854775807x"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(leadingDouble("-2.5e1"), -25.0);
}
