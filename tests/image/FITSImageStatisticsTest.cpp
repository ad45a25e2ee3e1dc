#include <gtest/gtest.h>

#include "tests/image/SyntheticFrames.h"

TEST(FITSImageStatistics, OneBrightSampleDoesNotReachTheClipCount) {
    // 640 x 480 at 1000 with one sampled pixel (index 3 * 1000) at 5000.
    const auto image = grayFrame(640, 480, [](int row, int column) {
        return static_cast<uint16_t>(row * 640 + column == 3000 ? 5000 : 1000);
    });
    EXPECT_EQ(image->min(), 1000);
    EXPECT_EQ(image->max(), 5000);
    EXPECT_EQ(image->autoBlack(), 1000);
    EXPECT_EQ(image->autoWhite(), 1000);
    // Every third sample counts, scaled back to the whole frame.
    EXPECT_DOUBLE_EQ(image->average(), 3.0 * (102399.0 * 1000 + 5000) / (640 * 480));
}

TEST(FITSImageStatistics, AnOddNumberOfSampledPixelsCountsTheLastOne) {
    // 5 x 5: indexes 0, 3 ... 24 are sampled, nine of them, the last one the
    // frame's last pixel at 4000.
    const auto image = grayFrame(5, 5, [](int row, int column) {
        return static_cast<uint16_t>(row * 5 + column == 24 ? 4000 : 1000);
    });
    EXPECT_EQ(image->min(), 1000);
    EXPECT_EQ(image->max(), 4000);
    EXPECT_DOUBLE_EQ(image->average(), 3.0 * (8 * 1000 + 4000) / 25);
    // The clip count is 0: the lowest and highest bins set the points.
    EXPECT_EQ(image->autoBlack(), 1000);
    EXPECT_EQ(image->autoWhite(), 4000);
}

TEST(FITSImageStatistics, OnlyEveryThirdSampleIsBinnedButTheClipCountsTheWholeFrame) {
    // Sampled indexes 0, 3, 6 ... hold 0, 1, 2 ... 999; the others are 65535 and
    // must not be seen. Clip count: trunc(3000 * 0.003) = 9, so the tenth binned
    // sample from either end sets the point; the step is 0.999.
    const auto image = grayFrame(3000, 1, [](int, int column) {
        return static_cast<uint16_t>(column % 3 == 0 ? column / 3 : 65535);
    });
    EXPECT_EQ(image->min(), 0);
    EXPECT_EQ(image->max(), 999);
    EXPECT_NEAR(image->autoBlack(), 9 * 0.999, 1e-4);
    // 990 / 0.999 rounds to bin 991.
    EXPECT_NEAR(image->autoWhite(), 991 * 0.999, 1e-3);
}

TEST(FITSImageStatistics, ColourAverageUsesRedWhileMinAndMaxCoverAllPlanes) {
    const auto image = FITSImage::withPixels(3, 2, FITSImage::Plane(6, 300),
                                             FITSImage::Plane(6, 100), FITSImage::Plane(6, 900));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->min(), 100);
    EXPECT_EQ(image->max(), 900);
    EXPECT_DOUBLE_EQ(image->average(), 3.0 * (300 + 300) / 6);
    // All binned values are the integer mean 433, in bin round(333 / 0.8) = 416.
    EXPECT_NEAR(image->autoBlack(), 100 + 416 * 0.8, 1e-3);
    EXPECT_NEAR(image->autoWhite(), 100 + 416 * 0.8, 1e-3);
}

TEST(FITSImageStatistics, FlatFrameFallsIntoBinZeroWithoutDividingByZero) {
    for (const uint16_t value : {uint16_t{0}, uint16_t{1234}, uint16_t{65535}}) {
        const auto image = flatFrame(50, 40, value);
        EXPECT_EQ(image->min(), value);
        EXPECT_EQ(image->max(), value);
        EXPECT_EQ(image->autoBlack(), value);
        EXPECT_EQ(image->autoWhite(), value);
        EXPECT_FALSE(image->histogramImage().isNull());
    }
}

TEST(FITSImageStatistics, HistogramPictureIsFilledFromTheBottomEdge) {
    // Values 0 ... 1000 sampled 100 times each: every bin holds 100, so the curve
    // is a flat top 67 points above the bottom edge of the 70-point picture.
    const auto image = grayFrame(
        3003, 100, [](int, int column) { return static_cast<uint16_t>(column / 3 % 1001); });
    const QImage picture = image->histogramImage();
    ASSERT_EQ(picture.size(), QSize(143, 70));
    EXPECT_EQ(qAlpha(picture.pixel(70, 69)), 255);  // bottom row: filled
    EXPECT_EQ(qAlpha(picture.pixel(70, 10)), 255);
    EXPECT_EQ(qAlpha(picture.pixel(70, 1)), 0);  // above the curve: empty
}

TEST(FITSImageStatistics, ImageWithoutPlanesDropsOnlyTheHistogramPicture) {
    FITSImage image;
    image.histogram();
    EXPECT_TRUE(image.histogramImage().isNull());
    EXPECT_EQ(image.min(), 0);
    EXPECT_EQ(image.max(), 0);
}
