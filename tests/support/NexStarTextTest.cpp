#include <gtest/gtest.h>

#include <string>

#include "support/NexStarText.h"

TEST(NexStarText, ParseHexReadsLikeScanfHex) {
    struct Case {
        std::string text;
        int32_t value;
    };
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
    EXPECT_EQ(nexStarStringToBytes("P\x04\xDF"), (std::vector<int>{80, 4, 223}));
    EXPECT_TRUE(nexStarStringToBytes("").empty());
}
