/*
 * Checks that nexStarParseHex reads text the way a scanf hex conversion does: leading white space,
 * one optional sign, an optional "0x" prefix, and digits up to the first non-hex character. It
 * also pins down the results past 32 and 64 bits, and checks that nexStarStringToBytes gives each
 * byte as a value from 0 to 255.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/NexStarText.h"

TEST(NexStarText, ParseHexReadsLikeScanfHex) {
    struct Case {
        std::string text;
        int32_t value;
    };
    // Up to 64 bits the result is the low 32 bits as int32: "123456789AB" gives 0x456789AB and
    // "17FFFFFFF" gives INT32_MAX. Past 64 bits it is all ones, -1, with or without a sign. The
    // embedded NUL in the last case ends the digits, so only "1" is read.
    const Case cases[] = {
        {"1A", 26},
        {"1A,2B", 26},
        {"", 0},
        {"zz", 0},
        {"\t\n 7", 7},
        {"0X1F", 31},
        {"0x", 0},
        {"0xg", 0},
        {" +1f", 31},
        {"-1A", -26},
        {"12AB0500", 0x12AB0500},
        {"80000000", INT32_MIN},
        {"FFFFFFFF", -1},
        {"123456789AB", 0x456789AB},
        {"FFFFFFFFFFFFFFF0", -16},  // sixteen digits still fit
        {"-FFFFFFFFFFFFFFF0", 16},
        {"FFFFFFFFFFFFFFFFFFFF", -1},
        // At the limits of 32 and 64 bits.
        {"7FFFFFFF", INT32_MAX},
        {"-7FFFFFFF", -INT32_MAX},
        {"-80000000", INT32_MIN},
        {"100000000", 0},
        {"17FFFFFFF", INT32_MAX},
        {"FFFFFFFFFFFFFFFF", -1},
        {"-FFFFFFFFFFFFFFFF", 1},
        {"10000000000000000", -1},  // beyond 64 bits: saturated, sign or not
        {"-10000000000000000", -1},
        {"0x7fffffff", INT32_MAX},
        {"-0x1", -1},
        {"+", 0},
        {"-", 0},
        {"00000000000000000000001", 1},
        {std::string("1\0"
                     "2",
                     3),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nexStarParseHex(c.text), c.value);
    }
}

TEST(NexStarText, StringToBytesGivesEachByteAsAnUnsignedValue) {
    // '\xDF' would be negative as a signed char, yet it must come back as 223.
    EXPECT_EQ(nexStarStringToBytes("P\x04\xDF"), (std::vector<int>{80, 4, 223}));
    EXPECT_TRUE(nexStarStringToBytes("").empty());
}
