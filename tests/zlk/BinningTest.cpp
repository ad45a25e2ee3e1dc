#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/zlk/ImageProcReference.h"
#include "zlk/ImageProc.h"

namespace {

template <typename Sample>
void binInPlace(std::vector<Sample>& frame, int width, int height, int bin, bool keepMosaic) {
    uint8_t* buf8 = nullptr;
    uint16_t* buf16 = nullptr;
    if constexpr (sizeof(Sample) == 1) {
        buf8 = frame.data();
    } else {
        buf16 = frame.data();
    }
    if (keepMosaic) {
        CImageProc::SoftBinBayer(buf8, buf16, width, height, bin, sizeof(Sample) == 2);
    } else {
        CImageProc::SoftBin(buf8, buf16, width, height, bin, sizeof(Sample) == 2);
    }
}

TEST(SoftBin, SumsEightBitAndAveragesSixteenBit) {
    std::vector<uint8_t> bytes = {100, 100, 100, 100};
    binInPlace(bytes, 1, 1, 2, false);
    EXPECT_EQ(bytes[0], 255);

    std::vector<uint8_t> small = {10, 20, 30, 40};
    binInPlace(small, 1, 1, 2, false);
    EXPECT_EQ(small[0], 100);

    std::vector<uint16_t> words = {1000, 2000, 3000, 4000};
    binInPlace(words, 1, 1, 2, false);
    EXPECT_EQ(words[0], 2500);

    std::vector<uint16_t> bright(9, 65535);
    binInPlace(bright, 1, 1, 3, false);
    EXPECT_EQ(bright[0], 65535);
}

TEST(SoftBinBayer, SumsTheSamplesOfEachColourInItsBlock) {
    std::vector<uint8_t> frame(64);
    for (int i = 0; i < 64; ++i) {
        frame[i] = static_cast<uint8_t>(i);  // row x 8 + column
    }
    binInPlace(frame, 4, 4, 2, true);
    EXPECT_EQ(frame[0], 0 + 2 + 16 + 18);
    EXPECT_EQ(frame[1 * 4 + 1], 9 + 11 + 25 + 27);
    EXPECT_EQ(frame[1], 1 + 3 + 17 + 19);
    EXPECT_EQ(frame[2 * 4 + 2], 36 + 38 + 52 + 54);
}

// An odd mosaic's last row and column have fewer samples of their colour inside
// the frame; the samples there are scaled to a full block, never read past it.
TEST(SoftBinBayer, OddMosaicEdgesUseTheSamplesInsideTheFrame) {
    // 3 x 1 output from a 6 x 2 frame: blocks reach rows 0 and 2, and the last
    // column's block columns 4 and 6; only row 0 and column 4 are inside.
    std::vector<uint8_t> frame = {1, 2, 3, 4, 50, 6, 7, 8, 9, 10, 11, 12};
    binInPlace(frame, 3, 1, 2, true);
    EXPECT_EQ(frame[0], (1 + 3) * 4 / 2);
    EXPECT_EQ(frame[2], 200);

    std::vector<uint16_t> words = {1, 2, 3, 4, 5000, 6, 7, 8, 9, 10, 11, 12};
    binInPlace(words, 3, 1, 2, true);
    EXPECT_EQ(words[2], 5000);
}

TEST(SoftBin, DoesNothingForBinOneOrNoBuffer) {
    std::vector<uint8_t> frame = {1, 2, 3, 4};
    const auto untouched = frame;
    binInPlace(frame, 1, 1, 1, false);
    binInPlace(frame, 1, 1, 0, true);
    CImageProc::SoftBin(frame.data(), nullptr, 1, 1, 2, true);
    CImageProc::SoftBinBayer(nullptr, nullptr, 1, 1, 2, false);
    EXPECT_EQ(frame, untouched);
}

template <typename Sample>
std::vector<Sample> randomSamples(size_t count, int maximum, std::mt19937& generator) {
    std::uniform_int_distribution<int> value(0, maximum);
    std::vector<Sample> samples(count);
    for (Sample& s : samples) {
        s = static_cast<Sample>(value(generator));
    }
    return samples;
}

// In place against the plain formulas: bins 2 to 4 and a bin of the general
// path, even and odd sizes, rows wider than the stretch the sums are made in.
template <typename Sample>
void compareWithReference(int maximum) {
    const int sizes[][2] = {{1, 1}, {2, 2}, {3, 5}, {4, 3}, {7, 6}, {9, 9}, {300, 3}, {301, 4}};
    std::mt19937 generator(1);
    for (const bool keepMosaic : {false, true}) {
        for (int bin = 2; bin <= 5; ++bin) {
            for (const auto& size : sizes) {
                const int width = size[0];
                const int height = size[1];
                SCOPED_TRACE("mosaic " + std::to_string(keepMosaic) + ", bin " +
                             std::to_string(bin) + ", " + std::to_string(width) + " x " +
                             std::to_string(height));
                const auto frame = randomSamples<Sample>(
                    static_cast<size_t>(width) * bin * height * bin, maximum, generator);
                const auto expected = reference::softBin(frame, width, height, bin, keepMosaic);
                auto binned = frame;
                binInPlace(binned, width, height, bin, keepMosaic);
                binned.resize(expected.size());
                ASSERT_EQ(binned, expected);
            }
        }
    }
}

TEST(SoftBin, MatchesTheReferenceEightBit) {
    compareWithReference<uint8_t>(255);
    // Dim frames, whose sums mostly stay below saturation.
    compareWithReference<uint8_t>(20);
}

TEST(SoftBin, MatchesTheReferenceSixteenBit) {
    compareWithReference<uint16_t>(65535);
}

}  // namespace
