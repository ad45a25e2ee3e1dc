#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "tests/zlk/ImageProcReference.h"
#include "zlk/BayerCell.h"
#include "zlk/ImageProc.h"

namespace {

struct Flips {
    bool column;
    bool row;
};
constexpr Flips kFlips[] = {{false, false}, {false, true}, {true, false}, {true, true}};

std::string describe(int type, Flips flips, int width, int height) {
    return "type " + std::to_string(type) + ", flipColumn " + std::to_string(flips.column) +
           ", flipRow " + std::to_string(flips.row) + ", " + std::to_string(width) + " x " +
           std::to_string(height);
}

// A raw frame of the camera's cell with `value` at the sites of `colour` and 0
// elsewhere.
std::vector<uint8_t> singleColourMosaic(int type, BayerColour colour, int width, int height,
                                        uint8_t value) {
    const BayerLayout cell = *bayerCell(type);
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            if (cell[(row % 2) * 2 + column % 2] == colour) {
                frame[row * width + column] = value;
            }
        }
    }
    return frame;
}

std::vector<uint8_t> randomBytes(size_t count, std::mt19937& generator) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(byte(generator));
    }
    return bytes;
}

// A mosaic of one colour, flipped as GetImage flips it, demosaics to that colour
// alone in every pixel: the cell follows the flips for even and odd sizes.
TEST(Debayer, SingleColourMosaicsKeepTheirColourUnderEveryFlip) {
    struct Case {
        BayerColour colour;
        int byte;  // of an RGB24 pixel
    };
    const Case cases[] = {{kBayerRed, 2}, {kBayerGreen, 1}, {kBayerBlue, 0}};
    const int sizes[][2] = {{8, 6}, {7, 6}, {8, 5}, {7, 7}, {2, 2}, {3, 3}};
    for (int type = 0; type < 4; ++type) {
        CImageProc proc;
        proc.SetBayerPattern(type);
        for (const Flips flips : kFlips) {
            for (const auto& size : sizes) {
                const int width = size[0];
                const int height = size[1];
                for (const Case& c : cases) {
                    SCOPED_TRACE(describe(type, flips, width, height) + ", byte " +
                                 std::to_string(c.byte));
                    auto frame = singleColourMosaic(type, c.colour, width, height, 200);
                    CImageProc::Flip(frame.data(), width, height, false, flips.column, flips.row);
                    std::vector<uint8_t> rgb(frame.size() * 3, 77);
                    proc.Debayer(frame.data(), rgb.data(), width, height, CImageProc::kRGB24,
                                 flips.column, flips.row);
                    for (size_t pixel = 0; pixel < frame.size(); ++pixel) {
                        for (int b = 0; b < 3; ++b) {
                            ASSERT_EQ(rgb[pixel * 3 + b], b == c.byte ? 200 : 0)
                                << "pixel " << pixel;
                        }
                    }
                }
            }
        }
    }
}

// The sensors whose rows start with green: on GRBG (type 2) red sits at even
// rows and odd columns and blue at odd rows and even columns, on GBRG (type 3)
// the other way round. Frames written out site by site (not from the cell
// table) with one colour lit demosaic to that colour, and the block statistics
// of the white balance find it in its own channel.
TEST(Debayer, GreenFirstSensorsFindRedAndBlueAtTheirSites) {
    struct Case {
        int type;
        int redRow;  // the red site in a 2 x 2 block; blue is on the other diagonal
        int redColumn;
    };
    const Case cases[] = {{2, 0, 1}, {3, 1, 0}};
    constexpr int kWidth = 8;
    constexpr int kHeight = 6;
    for (const Case& c : cases) {
        CImageProc proc;
        proc.SetBayerPattern(c.type);
        for (const bool red : {true, false}) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << (red ? " red" : " blue"));
            const int siteRow = red ? c.redRow : 1 - c.redRow;
            const int siteColumn = red ? c.redColumn : 1 - c.redColumn;
            std::vector<uint8_t> frame(kWidth * kHeight, 0);
            for (int row = siteRow; row < kHeight; row += 2) {
                for (int column = siteColumn; column < kWidth; column += 2) {
                    frame[row * kWidth + column] = 200;
                }
            }
            std::vector<uint8_t> rgb(frame.size() * 3, 77);
            proc.Debayer(frame.data(), rgb.data(), kWidth, kHeight, CImageProc::kRGB24, false,
                         false);
            const int lit = red ? 2 : 0;  // RGB24 pixels are blue, green, red
            for (size_t pixel = 0; pixel < frame.size(); ++pixel) {
                for (int b = 0; b < 3; ++b) {
                    ASSERT_EQ(rgb[pixel * 3 + b], b == lit ? 200 : 0) << "pixel " << pixel;
                }
            }
            std::array<int32_t, 3> spread{};
            std::array<int32_t, 3> mean{};
            proc.CellStats(frame.data(), 0, 0, kWidth, kHeight, kWidth, spread.data(), mean.data(),
                           false);
            EXPECT_GT(mean[red ? kBayerRed : kBayerBlue], 100);
            EXPECT_EQ(mean[red ? kBayerBlue : kBayerRed], 0);
            EXPECT_EQ(mean[kBayerGreen], 0);
        }
    }
}

TEST(Debayer, LuminanceOfSingleColoursFollowsTheTables) {
    // trunc(200 x c x 65536) >> 16 for c = 0.257, 0.504, 0.098.
    const std::pair<BayerColour, int> cases[] = {
        {kBayerRed, 51}, {kBayerGreen, 100}, {kBayerBlue, 19}};
    CImageProc proc;
    proc.SetBayerPattern(2);
    for (const auto& [colour, luma] : cases) {
        const auto frame = singleColourMosaic(2, colour, 9, 7, 200);
        std::vector<uint8_t> out(frame.size(), 7);
        proc.Debayer(frame.data(), out.data(), 9, 7, CImageProc::kLuminance, false, false);
        EXPECT_EQ(out, std::vector<uint8_t>(frame.size(), luma)) << "colour " << colour;
    }
}

// The last column copies the one before it, the last row the one above it.
TEST(Debayer, OddSizesRepeatTheLastColumnAndRow) {
    std::mt19937 generator(5);
    const auto frame = randomBytes(7 * 5, generator);
    CImageProc proc;
    for (const int outType : {0, 1, 2}) {
        const int pixelBytes = outType == 0 ? 1 : outType == 1 ? 3 : 2;
        std::vector<uint8_t> out(frame.size() * pixelBytes);
        proc.Debayer(frame.data(), out.data(), 7, 5, outType, false, false);
        const auto pixel = [&](int row, int column) {
            const auto start = out.begin() + (row * 7 + column) * pixelBytes;
            return std::vector<uint8_t>(start, start + pixelBytes);
        };
        for (int row = 0; row < 5; ++row) {
            EXPECT_EQ(pixel(row, 6), pixel(row, 5)) << "type " << outType << " row " << row;
        }
        for (int column = 0; column < 7; ++column) {
            EXPECT_EQ(pixel(4, column), pixel(3, column)) << "type " << outType;
        }
    }
}

TEST(Debayer, WhiteBalanceMapsRedAndBlue) {
    CImageProc proc;
    proc.CalcWBLut(100, 25);
    std::vector<uint8_t> frame(8 * 6, 100);  // grey
    std::vector<uint8_t> rgb(frame.size() * 3);
    proc.Debayer(frame.data(), rgb.data(), 8, 6, CImageProc::kRGB24, false, false);
    for (size_t pixel = 0; pixel < frame.size(); ++pixel) {
        ASSERT_EQ(rgb[pixel * 3], 50);
        ASSERT_EQ(rgb[pixel * 3 + 1], 100);
        ASSERT_EQ(rgb[pixel * 3 + 2], 200);
    }
}

// Red and blue are scaled per sample for the usual factors and mapped through
// the tables beyond them; both give the tables' values, clipped at 255.
TEST(Debayer, WhiteBalanceFactorsGiveTheTablesValues) {
    const std::pair<int, int> balances[] = {{0, 1}, {49, 51}, {100, 257}, {258, 1000}};
    std::mt19937 generator(55);
    const int width = 40;
    const int height = 6;
    auto frame = randomBytes(static_cast<size_t>(width) * height, generator);
    // A saturated stretch: the largest products of sample and factor.
    std::fill(frame.begin(), frame.begin() + 3 * width, uint8_t{255});
    CImageProc proc;
    for (const auto& [red, blue] : balances) {
        SCOPED_TRACE(std::to_string(red) + ", " + std::to_string(blue));
        proc.CalcWBLut(red, blue);
        const auto expected = reference::debayer(frame, width, height, 0, CImageProc::kRGB24, false,
                                                 false, reference::whiteBalance(red, blue));
        std::vector<uint8_t> out(expected.size());
        proc.Debayer(frame.data(), out.data(), width, height, CImageProc::kRGB24, false, false);
        EXPECT_EQ(out, expected);
    }
}

TEST(Debayer, WritesNothingForFramesItCannotWork) {
    CImageProc proc;
    const std::vector<uint8_t> frame(16, 9);
    std::vector<uint8_t> out(16 * 3, 1);
    const auto untouched = out;
    proc.Debayer(nullptr, out.data(), 4, 4, 1, false, false);
    proc.Debayer(frame.data(), out.data(), 1, 16, 1, false, false);
    proc.Debayer(frame.data(), out.data(), 16, 1, 1, false, false);
    proc.Debayer(frame.data(), out.data(), 4, 4, 3, false, false);
    proc.Debayer(frame.data(), out.data(), 4, 4, -1, false, false);
    proc.Debayer(frame.data(), nullptr, 4, 4, 1, false, false);
    EXPECT_EQ(out, untouched);
}

// The fast demosaic against the block-by-block one: sizes even and odd, narrow
// and wider than the stretch a row is built in, every type, flip and output,
// with and without white balance.
TEST(Debayer, MatchesTheReferenceOnRandomFrames) {
    const int sizes[][2] = {{2, 2},  {3, 2},    {2, 3},    {4, 4},   {5, 5},
                            {6, 4},  {7, 9},    {8, 8},    {13, 11}, {16, 3},
                            {3, 16}, {1030, 6}, {1031, 5}, {517, 4}, {64, 33}};
    const std::pair<int, int> balances[] = {{50, 50}, {83, 21}};
    std::mt19937 generator(39);
    for (const auto& size : sizes) {
        const int width = size[0];
        const int height = size[1];
        const auto frame = randomBytes(static_cast<size_t>(width) * height, generator);
        for (int type = 0; type < 4; ++type) {
            CImageProc proc;
            proc.SetBayerPattern(type);
            for (const auto& [red, blue] : balances) {
                proc.CalcWBLut(red, blue);
                const auto balance = reference::whiteBalance(red, blue);
                for (const Flips flips : kFlips) {
                    for (const int outType : {0, 1, 2}) {
                        SCOPED_TRACE(describe(type, flips, width, height) + ", output " +
                                     std::to_string(outType) + ", balance " + std::to_string(red));
                        const auto expected = reference::debayer(
                            frame, width, height, type, outType, flips.column, flips.row, balance);
                        std::vector<uint8_t> out(expected.size(), 0xEE);
                        proc.Debayer(frame.data(), out.data(), width, height, outType, flips.column,
                                     flips.row);
                        ASSERT_EQ(out, expected);
                    }
                }
            }
        }
    }
}

}  // namespace
