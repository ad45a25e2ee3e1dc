// The arithmetic of the zoom divisor.
#include <gtest/gtest.h>

#include <vector>

#include "guiding/VPImageZoom.h"

using namespace VPImageZoom;

// The zoom is a divisor of the image size, so its percentage is 100 divided by it, truncated: 1/8
// gives 12.5 and shows 12, 1/0.375 gives 266.67 and shows 266.
TEST(ImageZoom, StepsStopAtTheLimitsAndShowTheirPercentage) {
    struct Step {
        double zoom;
        int percent;
    };
    // Applies the step function count times from the start value and records each result, so steps
    // taken after a limit show that limit repeated.
    const auto walk = [](double zoom, double (*step)(double), int count) {
        std::vector<Step> steps;
        for (int i = 0; i < count; ++i) {
            zoom = step(zoom);
            steps.push_back({zoom, percent(zoom)});
        }
        return steps;
    };
    const auto expectSteps = [](const std::vector<Step>& actual,
                                const std::vector<Step>& expected) {
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].zoom, expected[i].zoom) << i;
            EXPECT_EQ(actual[i].percent, expected[i].percent) << i;
        }
    };
    // Zooming in halves the divisor and stops at 0.25, which shows as 400%.
    expectSteps(walk(1, zoomedIn, 3), {{0.5, 200}, {0.25, 400}, {0.25, 400}});
    expectSteps(walk(1, zoomedOut, 4), {{2, 50}, {4, 25}, {8, 12}, {8, 12}});
    // From a fitted divisor the steps keep its fraction.
    expectSteps(walk(1.5, zoomedIn, 2), {{0.75, 133}, {0.375, 266}});
    // Doubling 3 gives 6, which shows as 16%; the next doubling would give 12 and is held at the
    // limit of 8.
    expectSteps(walk(3, zoomedOut, 2), {{6, 16}, {8, 12}});
}

TEST(ImageZoom, FittingTakesTheLargerRatioAndNeedsAnArea) {
    // The larger ratio wins: 2560/1280 = 2 beats 1920/1280 = 1.5.
    EXPECT_EQ(fitting(2560, 1920, 1280, 1280), 2.0);
    EXPECT_EQ(fitting(1280, 960, 1000, 1000), 1.28);
    // Ratios below one also count: 100/1000 = 0.1 and 100/400 = 0.25, so the result is 0.25.
    EXPECT_EQ(fitting(100, 100, 1000, 400), 0.25);
    EXPECT_EQ(fitting(1920, 1080, 1280, 1280), 1.5);
    // A window not shown yet has no area: the caller keeps its divisor.
    EXPECT_EQ(fitting(1280, 960, 0, 0), std::nullopt);
    // Any width or height that is zero or negative gives no divisor.
    EXPECT_EQ(fitting(1280, 960, 640, 0), std::nullopt);
    EXPECT_EQ(fitting(1280, 960, -5, 480), std::nullopt);
}

TEST(ImageZoom, ViewRectanglesBecomeWholeFramePixels) {
    // 16.5 and 20.5 round away from zero.
    EXPECT_EQ(toFrame({10.2, 20.6, 33, 41}, 0.5), (ImageRect{5, 10, 17, 21}));
    EXPECT_EQ(toFrame({5, 10, 5, 20}, 1), (ImageRect{5, 10, 5, 20}));
    // Each value is multiplied by the factor and rounded: 12.25 × 2 = 24.5 gives 25, and 7.75 × 2
    // = 15.5 gives 16.
    EXPECT_EQ(toFrame({12.25, 0, 7.75, 3}, 2), (ImageRect{25, 0, 16, 6}));
}
