/*
 * Exercises CImageProc's pixel passes on tiny frames. Flip, the lookup passes and dark-frame
 * subtraction are static and work in place. The white-balance tables and Bayer layouts belong to
 * an instance and are read back through its accessors.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "zlk/ImageProc.h"

namespace {

TEST(Flip, TurnsMirrorsAndInvertsWholeSamples) {
    struct Case {
        bool flipColumn;
        bool flipRow;
        std::vector<uint16_t> expected;
    };
    // The frame has rows {1,2,3} and {4,5,6}. flipColumn alone swaps the two rows, flipRow alone
    // reverses each row, and both together reverse the whole frame.
    const Case cases[] = {
        {false, false, {1, 2, 3, 4, 5, 6}},
        {true, true, {6, 5, 4, 3, 2, 1}},
        {true, false, {4, 5, 6, 1, 2, 3}},
        {false, true, {3, 2, 1, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flipColumn) + std::to_string(c.flipRow));
        std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
        CImageProc::Flip(bytes.data(), 3, 2, false, c.flipColumn, c.flipRow);
        EXPECT_EQ(bytes, std::vector<uint8_t>(c.expected.begin(), c.expected.end()));

        // 0x0101 x n: a flip that moved bytes instead of samples would show.
        std::vector<uint16_t> words = {0x0102, 0x0203, 0x0304, 0x0405, 0x0506, 0x0607};
        CImageProc::Flip(words.data(), 3, 2, true, c.flipColumn, c.flipRow);
        for (size_t i = 0; i < words.size(); ++i) {
            // Sample n is stored as n x 0x0101 + 1; for example 4 is 0x0405. This lets the
            // expectation from the byte case carry over.
            EXPECT_EQ(words[i], c.expected[i] * 0x0101 + 1);
        }
    }
}

// Odd and long rows (the middle sample stays; vector loops meet their tails).
TEST(Flip, ReversesOddAndLongRows) {
    for (const int width : {1, 5, 31, 100}) {
        std::vector<uint8_t> frame(static_cast<size_t>(width) * 3);
        std::iota(frame.begin(), frame.end(), 0);
        auto expected = frame;
        std::reverse(expected.begin(), expected.end());
        CImageProc::Flip(frame.data(), width, 3, false, true, true);
        EXPECT_EQ(frame, expected) << width;
    }
}

TEST(Lookup, MapsEverySampleThroughTheTable) {
    std::vector<uint8_t> lut8(256);
    std::vector<uint16_t> lut16(65536);
    for (size_t i = 0; i < lut8.size(); ++i) {
        lut8[i] = static_cast<uint8_t>(255 - i);
    }
    for (size_t i = 0; i < lut16.size(); ++i) {
        lut16[i] = static_cast<uint16_t>(i / 2);
    }
    // Only the 3 x 2 = 6 samples are mapped; the seventh, 9, lies past the frame and must stay.
    std::vector<uint8_t> bytes = {0, 1, 2, 128, 254, 255, 9};
    CImageProc::ApplyLut8(bytes.data(), lut8.data(), 3, 2);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{255, 254, 253, 127, 1, 0, 9}));
    // lut16 halves, so 65535 becomes 32767. The fifth word lies past the 2 x 2 frame and must stay
    // 7.
    std::vector<uint16_t> words = {0, 3, 65535, 1000, 7};
    CImageProc::ApplyLut16(words.data(), lut16.data(), 2, 2);
    EXPECT_EQ(words, (std::vector<uint16_t>{0, 1, 32767, 500, 7}));
    // A null image must return without touching anything.
    CImageProc::ApplyLut16(nullptr, lut16.data(), 2, 2);
}

TEST(SubtractDarkFrame, SaturatesAtBothEnds) {
    struct Case {
        uint8_t pixel;
        uint8_t dark;
        int32_t offset;
        uint8_t expected;
    };
    // The first case fixes the order: 50 - 60 is held at 0 before the offset is added, giving 10
    // rather than 0. The sum is then clamped to 0..255, so 80 - 30 + 300 gives 255.
    const Case cases[] = {
        {50, 60, 10, 10}, {250, 0, 10, 255}, {80, 30, 10, 60},
        {80, 30, -60, 0}, {80, 30, -20, 30}, {80, 30, 300, 255},
    };
    for (const Case& c : cases) {
        uint8_t pixel = c.pixel;
        CImageProc::SubtractDarkFrame(&pixel, 1, 1, c.offset, &c.dark);
        EXPECT_EQ(pixel, c.expected)
            << int{c.pixel} << " over " << int{c.dark} << " offset " << c.offset;
    }
    uint8_t pixel = 50;
    // Without a dark frame the pixel is left as it was, offset included.
    CImageProc::SubtractDarkFrame(&pixel, 1, 1, 10, nullptr);
    EXPECT_EQ(pixel, 50);
}

TEST(WhiteBalanceTables, FiftyIsNeutral) {
    CImageProc proc;
    // Both arguments are scales over a neutral 50. Red 100 doubles the samples (100 to 200, and
    // 200 clipped to 255), while blue 25 halves them (200 to 100).
    proc.CalcWBLut(100, 25);
    EXPECT_TRUE(proc.wbActive());
    EXPECT_EQ(proc.whiteBalance()->redLut[200], 255);
    EXPECT_EQ(proc.whiteBalance()->blueLut[200], 100);
    EXPECT_EQ(proc.whiteBalance()->redLut[100], 200);

    // At 50, 50 both tables are the identity and the balance reads as inactive. 51 makes it active
    // again, and InitTables clears it.
    proc.CalcWBLut(50, 50);
    EXPECT_FALSE(proc.wbActive());
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(proc.whiteBalance()->redLut[i], i);
        ASSERT_EQ(proc.whiteBalance()->blueLut[i], i);
    }

    proc.CalcWBLut(50, 51);
    EXPECT_TRUE(proc.wbActive());
    proc.InitTables();
    EXPECT_FALSE(proc.wbActive());
}

TEST(SetBayerPattern, KeepsTheCellForUnknownTypes) {
    CImageProc proc;
    // Type 3 gives green-blue-red-green, with red and blue swapped in the flipped layout. Unknown
    // type 7 is stored, but the layout stays as it was.
    proc.SetBayerPattern(3);
    EXPECT_EQ(proc.bayerLayout(), (BayerLayout{kBayerGreen, kBayerBlue, kBayerRed, kBayerGreen}));
    EXPECT_EQ(proc.flipLayout(), (BayerLayout{kBayerGreen, kBayerRed, kBayerBlue, kBayerGreen}));
    proc.SetBayerPattern(7);
    EXPECT_EQ(proc.bayerType(), 7);
    EXPECT_EQ(proc.bayerLayout(), (BayerLayout{kBayerGreen, kBayerBlue, kBayerRed, kBayerGreen}));
}

}  // namespace
