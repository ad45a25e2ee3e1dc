// The running stack against the stack recomputed from all its frames.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "image/RunningStack.h"
#include "tests/image/SyntheticFrames.h"

namespace {

using Frames = std::deque<std::shared_ptr<const FITSImage>>;

// Bright random frames, so that sums pass 65535 and means have remainders.
std::shared_ptr<const FITSImage> randomFrame(std::mt19937& generator, int width, int height) {
    std::uniform_int_distribution<int> sample(0, 65535);
    return grayFrame(width, height,
                     [&](int, int) { return static_cast<uint16_t>(sample(generator)); });
}

void expectSamePixels(const FITSImage& actual, const FITSImage& expected) {
    ASSERT_EQ(actual.width(), expected.width());
    ASSERT_EQ(actual.height(), expected.height());
    const std::vector<uint16_t> a(actual.gray(), actual.gray() + actual.pixelCount());
    const std::vector<uint16_t> e(expected.gray(), expected.gray() + expected.pixelCount());
    EXPECT_EQ(a, e);
    EXPECT_EQ(actual.autoBlack(), expected.autoBlack());
    EXPECT_EQ(actual.autoWhite(), expected.autoWhite());
}

}  // namespace

// A window that grows, slides, shrinks when its limit drops and grows again gives,
// frame after frame, exactly the mean and the clipped sum of the frames it holds,
// whether the result comes with the frame (add) or afterwards (result).
TEST(RunningStack, MatchesTheStackRecomputedFromItsFrames) {
    std::mt19937 generator(7);
    const std::vector<size_t> limits{2, 2, 2, 5, 5, 5, 5, 5, 5, 3, 30, 30, 1, 4, 4, 4};
    RunningStack stack;
    Frames expected;
    bool average = true;
    for (const size_t limit : limits) {
        const auto frame = randomFrame(generator, 37, 11);
        const auto added = stack.add(frame, limit, average);
        ASSERT_TRUE(added);
        while (expected.size() >= limit) {
            expected.pop_front();
        }
        expected.push_back(frame);
        ASSERT_EQ(stack.frames(), expected);

        const std::vector<std::shared_ptr<const FITSImage>> all(expected.begin(), expected.end());
        SCOPED_TRACE(testing::Message() << "limit " << limit << ", average " << average);
        expectSamePixels(*added, *FITSImage::withImages(all, average));
        EXPECT_TRUE(added->header().empty());
        const auto other = stack.result(!average);
        ASSERT_TRUE(other);
        expectSamePixels(*other, *FITSImage::withImages(all, !average));
        average = !average;
    }

    // Means of many frames take another path.
    while (expected.size() < 257) {
        const auto frame = randomFrame(generator, 37, 11);
        ASSERT_TRUE(stack.push(frame, 300));
        expected.push_back(frame);
    }
    for (const bool manyAverage : {true, false}) {
        const auto frame = randomFrame(generator, 37, 11);
        const auto added = stack.add(frame, 300, manyAverage);
        expected.push_back(frame);
        const std::vector<std::shared_ptr<const FITSImage>> all(expected.begin(), expected.end());
        expectSamePixels(*added, *FITSImage::withImages(all, manyAverage));
    }
}

// Thirty saturated frames: the largest sum the application's stack can reach.
TEST(RunningStack, FullWindowOfSaturatedFramesAveragesToFullScale) {
    RunningStack stack;
    const auto saturated = flatFrame(4, 3, 65535);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(stack.push(saturated, 30));
    }
    EXPECT_EQ(stack.size(), 30u);
    EXPECT_EQ(sampleAt(*stack.result(true), 2, 3), 65535);
    EXPECT_EQ(sampleAt(*stack.result(false), 0, 0), 65535);
    // Sliding the bright frames out leaves exactly the dark ones.
    const auto dark = flatFrame(4, 3, 17);
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(stack.push(dark, 30));
    }
    EXPECT_EQ(sampleAt(*stack.result(false), 1, 1), 17 * 30);
    EXPECT_EQ(sampleAt(*stack.result(true), 1, 1), 17);
}

// A result no one holds any more lends its plane to the next one; one still held
// is never written.
TEST(RunningStack, ResultsNoOneHoldsAreRecycled) {
    RunningStack stack;
    auto first = stack.add(flatFrame(8, 6, 10), 3, true);
    auto second = stack.add(flatFrame(8, 6, 20), 3, true);
    const auto third = stack.add(flatFrame(8, 6, 30), 3, true);
    EXPECT_NE(third->gray(), first->gray());
    EXPECT_NE(third->gray(), second->gray());
    EXPECT_EQ(sampleAt(*first, 0, 0), 10);
    EXPECT_EQ(sampleAt(*second, 0, 0), 15);
    const uint16_t* secondPlane = second->gray();
    first.reset();
    second.reset();
    const auto fourth = stack.add(flatFrame(8, 6, 40), 3, true);
    EXPECT_EQ(fourth->gray(), secondPlane);
    EXPECT_EQ(sampleAt(*fourth, 5, 7), 30);
    EXPECT_EQ(sampleAt(*third, 5, 7), 20);
}

TEST(RunningStack, RefusesFramesItCannotSum) {
    RunningStack stack;
    EXPECT_FALSE(stack.result(true));
    ASSERT_TRUE(stack.push(flatFrame(8, 6, 100), 3));

    const FITSImage::Plane plane(48, 1);
    const std::shared_ptr<const FITSImage> colour =
        FITSImage::withPixels(8, 6, plane, plane, plane);
    EXPECT_FALSE(stack.push(colour, 3));
    EXPECT_FALSE(stack.push(flatFrame(6, 8, 100), 3));
    EXPECT_FALSE(stack.push(flatFrame(8, 6, 100), 0));
    EXPECT_FALSE(stack.push(nullptr, 3));
    EXPECT_EQ(stack.size(), 1u);

    stack.clear();
    EXPECT_TRUE(stack.push(flatFrame(6, 8, 5), 3));
    EXPECT_EQ(sampleAt(*stack.result(true), 7, 5), 5);
}
