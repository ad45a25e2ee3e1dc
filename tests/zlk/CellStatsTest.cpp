#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "zlk/ImageProc.h"

namespace {

constexpr int kSize = 32;

// A kSize x kSize frame of Bayer type 0 (red, green / green, blue) whose red
// samples are `leftRed` in columns below 10 and `rightRed` from there on.
template <typename Sample>
std::vector<Sample> frame(int leftRed, int rightRed, int green, int blue, int low) {
    std::vector<Sample> samples(kSize * kSize);
    for (int row = 0; row < kSize; ++row) {
        for (int column = 0; column < kSize; ++column) {
            const int site = (row % 2) * 2 + column % 2;
            int value = site == 0 ? (column < 10 ? leftRed : rightRed) : site == 3 ? blue : green;
            if (sizeof(Sample) == 2) {
                value = value * 256 + low;
            }
            samples[row * kSize + column] = static_cast<Sample>(value);
        }
    }
    return samples;
}

struct Stats {
    std::array<int32_t, 3> mean;
    std::array<int32_t, 3> spread;
};

Stats statsOf(const CImageProc& proc, const void* samples, int x0, int y0, int width, int height,
              bool is16) {
    Stats stats{};
    proc.CellStats(samples, x0, y0, width, height, kSize, stats.spread.data(), stats.mean.data(),
                   is16);
    return stats;
}

// A 20 x 20 cell: its 10 x 10 quads cover it exactly, 100 red, 200 green and 100
// blue samples; means divide by count + 1.
TEST(CellStats, MeansAndSpreadsPerColour) {
    CImageProc proc;
    const auto bytes = frame<uint8_t>(60, 120, 150, 30, 0);
    const Stats eight = statsOf(proc, bytes.data(), 0, 0, 20, 20, false);
    EXPECT_EQ(eight.mean, (std::array<int32_t, 3>{9000 / 101, 30000 / 201, 3000 / 101}));
    // Red: 50 samples 29 below the mean of 89, 50 samples 31 above it.
    EXPECT_EQ(eight.spread,
              (std::array<int32_t, 3>{10 * 3000 / 101, 10 * 200 / 201, 10 * 100 / 101}));

    // 16-bit: sums divided by 256 first, spreads from the high bytes.
    const auto words = frame<uint16_t>(60, 120, 150, 30, 255);
    const Stats sixteen = statsOf(proc, words.data(), 0, 0, 20, 20, true);
    EXPECT_EQ(sixteen.mean, (std::array<int32_t, 3>{2329500 / 256 / 101, 7731000 / 256 / 201,
                                                    793500 / 256 / 101}));
    EXPECT_EQ(sixteen.spread, (std::array<int32_t, 3>{10 * 3000 / 101, 0, 0}));
}

TEST(CellStats, ColoursFollowTheCameraCell) {
    CImageProc proc;
    proc.SetBayerPattern(1);  // blue, green / green, red: the frame's red sites read as blue
    const auto bytes = frame<uint8_t>(90, 90, 150, 30, 0);
    const Stats stats = statsOf(proc, bytes.data(), 0, 0, 20, 20, false);
    EXPECT_EQ(stats.mean, (std::array<int32_t, 3>{3000 / 101, 30000 / 201, 9000 / 101}));
}

// A cell of 4 x 4 in the frame's corner: quads that would start on its last row
// or column move back inside, so nothing past the frame is read.
TEST(CellStats, SmallCellsAtTheFrameEdgeStayInside) {
    CImageProc proc;
    const auto words = frame<uint16_t>(90, 90, 150, 30, 0);
    const Stats stats = statsOf(proc, words.data(), kSize - 4, kSize - 4, 4, 4, true);
    EXPECT_EQ(stats.mean, (std::array<int32_t, 3>{9000 / 101, 30000 / 201, 3000 / 101}));
    EXPECT_EQ(stats.spread,
              (std::array<int32_t, 3>{10 * 100 / 101, 10 * 200 / 201, 10 * 100 / 101}));
}

TEST(CellStats, ZerosForNoFrameOrCellsItCannotSample) {
    CImageProc proc;
    const auto bytes = frame<uint8_t>(90, 90, 150, 30, 0);
    const Stats zero{};
    EXPECT_EQ(statsOf(proc, nullptr, 0, 0, 20, 20, false).mean, zero.mean);
    EXPECT_EQ(statsOf(proc, bytes.data(), 0, 0, 1, 20, false).mean, zero.mean);
    EXPECT_EQ(statsOf(proc, bytes.data(), 20, 0, 20, 20, false).mean, zero.mean);
}

}  // namespace
