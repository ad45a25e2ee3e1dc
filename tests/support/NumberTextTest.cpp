// Lenient number reading for values that must be finite: what counts, what reads
// as 0 and what is refused.
#include "support/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

TEST(NumberText, AFiniteLeadingNumberCountsAndNoNumberReadsAsZero) {
    // A finite leading number counts, and text with no number reads as 0. A value that overflows,
    // underflows as "1e-400" does, or spells nan or infinity gives nullopt instead.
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
        // Every value that is read must have a clear sign bit, so "-0" has to come back as +0.
        if (read) {
            EXPECT_FALSE(std::signbit(*read));
        }
    }
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    constexpr int64_t least = std::numeric_limits<int64_t>::min();
    // The exact int64 limits are kept, and any value just past them, or far past them, gives
    // nullopt rather than a clamped number.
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

// The lenient readings take one sign: a second one leaves no number, which reads
// as 0. A Bayer offset card of "--9223372036854775808" read as the lowest integer
// negated again, which is undefined.
TEST(NumberText, ASecondSignLeavesNoNumber) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    constexpr int64_t least = std::numeric_limits<int64_t>::min();
    // Unlike leadingIntegerInRange, leadingInteger clamps to the nearest limit:
    // "-9223372036854775809" gives the lowest value and "9223372036854775808" the highest. Two
    // signs of any kind leave no number, so the text reads as 0.
    const std::pair<const char*, int64_t> integers[] = {
        {" -42x", -42},
        {"+7", 7},
        {"-9223372036854775808", least},
        {"-9223372036854775809", least},
        {"9223372036854775808", most},
        {"--9223372036854775808", 0},
        {"--5", 0},
        {"-+5", 0},
        {"+-5", 0},
        {"++5", 0},
    };
    for (const auto& [text, expected] : integers) {
        SCOPED_TRACE(text);
        EXPECT_EQ(leadingInteger(text), expected);
    }
    // A single sign may come before a number that starts with '.', as in "+.5" giving 0.5, but a
    // second sign of either kind gives 0.
    const std::pair<const char*, double> doubles[] = {
        {" -2.5x", -2.5}, {"+.5", 0.5}, {"--5", 0}, {"-+5", 0}, {"+-5", 0},
    };
    for (const auto& [text, expected] : doubles) {
        SCOPED_TRACE(text);
        EXPECT_EQ(leadingDouble(text), expected);
    }
}
