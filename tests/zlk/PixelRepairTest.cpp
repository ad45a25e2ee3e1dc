/*
 * Checks RepairHotPixels and RepairDeadPixels on an 8 x 6 frame. The frame is passed as pixels,
 * 16-bit flag, width, height and step, together with a list of pixel indices and, for hot pixels,
 * a map marking the hot ones. at gives the row-major index of a row and column.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zlk/PixelRepair.h"

namespace {

constexpr int32_t kW = 8;
constexpr int32_t kH = 6;

uint32_t at(int32_t row, int32_t column) {
    return static_cast<uint32_t>(row * kW + column);
}

struct HotCase {
    const char* name;
    int32_t value;
    int32_t neighbour;     // left, right, above and below
    int32_t oddNeighbour;  // the right one, when not -1
    bool rightIsHot;       // the right one is marked hot itself
    int32_t expected;
};

class HotRepairTest : public testing::TestWithParam<HotCase> {};

TEST_P(HotRepairTest, ReplacesOnlyDistinctlyHotPixels) {
    const HotCase& c = GetParam();
    // Every pixel but the hot one and its optional right neighbour holds neighbour, so the mean
    // around the hot pixel is known in advance.
    std::vector<uint8_t> frame(kW * kH, static_cast<uint8_t>(c.neighbour));
    std::vector<uint8_t> map(kW * kH);
    const uint32_t p = at(3, 4);
    frame[p] = static_cast<uint8_t>(c.value);
    if (c.oddNeighbour >= 0) {
        frame[p + 1] = static_cast<uint8_t>(c.oddNeighbour);
    }
    map[p] = 1;
    if (c.rightIsHot) {
        map[p + 1] = 1;
    }
    const std::vector<uint32_t> list = {p};
    RepairHotPixels({frame.data(), false, kW, kH, 1}, list, map, 12);
    EXPECT_EQ(frame[p], c.expected);
}

// The replacement is the truncated mean of left, right, above and below: (50 + 140 + 50 + 50) / 4
// = 72. A right neighbour marked hot is left out, giving 50 from the other three. A value of 60
// over 30 stays, while 61 is replaced.
INSTANTIATE_TEST_SUITE_P(
    EightBit, HotRepairTest,
    testing::Values(HotCase{"clearlyHot", 200, 50, -1, false, 50},
                    // 7/10 of 200 is 140: a neighbour above it means the pixel is
                    // not distinctly hot.
                    HotCase{"neighbourAboveSevenTenths", 200, 50, 141, false, 200},
                    HotCase{"neighbourAtSevenTenths", 200, 50, 140, false, 72},
                    HotCase{"withinThreshold", 60, 30, -1, false, 60},
                    HotCase{"justAboveThreshold", 61, 30, -1, false, 30},
                    HotCase{"hotNeighbourLeftOut", 200, 50, 190, true, 50}),
    [](const testing::TestParamInfo<HotCase>& info) { return info.param.name; });

TEST(PixelRepairTest, SixteenBitRepairsDropTheBitsTheSensorLacks) {
    // The neighbours of 1000 average to 1000. With 12 bits the low 4 of 16 bits are cleared,
    // turning 0x3E8 into 0x3E0 = 992. With 14 bits, the 2 cleared bits are already 0.
    for (const auto& [bits, expected] : {std::pair{12, 992}, std::pair{14, 1000}}) {
        std::vector<uint16_t> frame(kW * kH, 1000);
        const uint32_t p = at(2, 3);
        frame[p] = 40000;
        const std::vector<uint8_t> map(kW * kH);
        const std::vector<uint32_t> list = {p};
        RepairHotPixels({frame.data(), true, kW, kH, 1}, list, map, bits);
        EXPECT_EQ(frame[p], expected) << bits << " bits";
    }
}

TEST(PixelRepairTest, BorderPixelsCopyFromStepAway) {
    for (const int32_t step : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        std::vector<uint8_t> frame(kW * kH);
        for (size_t i = 0; i < frame.size(); ++i) {
            frame[i] = static_cast<uint8_t>(i);
        }
        const std::vector<uint8_t> original = frame;
        const uint32_t top = at(0, 3);
        const uint32_t left = at(3, 0);
        const uint32_t right = at(3, kW - 1);
        const uint32_t bottom = at(kH - 1, 3);
        // The last two indices lie at or past the 48-pixel end and must be skipped without a
        // write. Edge pixels copy the pixel step away in their own row: top and left from the
        // right, right and bottom from the left.
        const std::vector<uint32_t> list = {top, left, right, bottom, kW * kH, 0xFFFFFFFFu};
        RepairDeadPixels({frame.data(), false, kW, kH, step}, list);
        EXPECT_EQ(frame[top], original[top + step]);
        EXPECT_EQ(frame[left], original[left + step]);
        EXPECT_EQ(frame[right], original[right - step]);
        EXPECT_EQ(frame[bottom], original[bottom - step]);
        frame = original;
        const std::vector<uint8_t> map(kW * kH);
        // The hot pass, with an empty map, takes the same copies at the top and right edges.
        RepairHotPixels({frame.data(), false, kW, kH, step}, list, map, 12);
        EXPECT_EQ(frame[top], original[top + step]);
        EXPECT_EQ(frame[right], original[right - step]);
    }
}

TEST(PixelRepairTest, DeadPixelsTakeTheMeanOfLeftAndRight) {
    std::vector<uint8_t> frame(kW * kH, 0);
    const uint32_t p = at(3, 4);
    // Only the pixels step away on the row count: (11 + 20) / 2 = 15, even though the pixels above
    // and below are 0.
    frame[p - 2] = 11;
    frame[p + 2] = 20;
    frame[p] = 255;
    const std::vector<uint32_t> list = {p};
    RepairDeadPixels({frame.data(), false, kW, kH, 2}, list);
    EXPECT_EQ(frame[p], 15);
}

}  // namespace
