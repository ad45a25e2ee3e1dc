#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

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

namespace {

struct StatisticsSeen {
    double min, max, average, autoBlack, autoWhite;
    QImage picture;
};

StatisticsSeen statisticsOf(const FITSImage& image) {
    return {image.min(),       image.max(),       image.average(),
            image.autoBlack(), image.autoWhite(), image.histogramImage()};
}

}  // namespace

// withPixels leaves the statistics until they are needed; whatever changes the
// pixels first must not change them: they stay those of the pixels handed over.
TEST(FITSImageStatistics, DeferredStatisticsAreThoseOfTheAdoptedPixels) {
    // Large enough for the solar disc to be painted; a width that is not a
    // multiple of 3 makes a flip change which samples the statistics take.
    constexpr int kWidth = 421;
    constexpr int kHeight = 420;
    // A ramp with a bright corner: every change below moves min, max or average.
    const SampleFunction ramp = [](int row, int column) {
        return static_cast<uint16_t>(
            row < 4 && column < 4 ? 60000 : 1000 + 37 * row + column * column / 16);
    };
    const auto reference = grayFrame(kWidth, kHeight, ramp);
    reference->histogram();
    const StatisticsSeen expected = statisticsOf(*reference);
    ASSERT_EQ(expected.max, 60000);
    const auto dark = flatFrame(kWidth, kHeight, 900);

    const std::vector<std::pair<const char*, std::function<void(FITSImage&)>>> changes = {
        {"write through gray()", [](FITSImage& image) { image.gray()[0] = 0; }},
        {"releaseGray", [](FITSImage& image) { image.releaseGray(); }},
        {"substractDarkFrame", [&](FITSImage& image) { image.substractDarkFrame(*dark); }},
        {"debayer",
         [](FITSImage& image) {
             image.setMaskType(0);
             image.setBayerOffsetX(0);
             image.setBayerOffsetY(0);
             image.setBayerRed(3);
             image.debayer();
         }},
        {"scrollXY", [](FITSImage& image) { image.scrollXY(1, 0); }},
        {"flipVertical", [](FITSImage& image) { image.flipVertical(); }},
        {"flipHorizontal", [](FITSImage& image) { image.flipHorizontal(); }},
        {"rotateRight", [](FITSImage& image) { image.rotateRight(); }},
        {"rotateLeft", [](FITSImage& image) { image.rotateLeft(); }},
        {"deinterlace", [](FITSImage& image) { image.deinterlace(); }},
        {"blur", [](FITSImage& image) { image.blur(2); }},
        {"blur2", [](FITSImage& image) { image.blur2(1); }},
        {"starXYA", [](FITSImage& image) { image.starXYA(100, 100, 30000); }},
        {"sunXYEclipse", [](FITSImage& image) { image.sunXYEclipse(210, 210, 1000); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const auto image = grayFrame(kWidth, kHeight, ramp);
        change(*image);
        const StatisticsSeen seen = statisticsOf(*image);
        EXPECT_EQ(seen.min, expected.min);
        EXPECT_EQ(seen.max, expected.max);
        EXPECT_EQ(seen.average, expected.average);
        EXPECT_EQ(seen.autoBlack, expected.autoBlack);
        EXPECT_EQ(seen.autoWhite, expected.autoWhite);
        EXPECT_EQ(seen.picture, expected.picture);
    }

    // Computed now, histogram() describes the pixels as they are.
    const auto recomputed = grayFrame(kWidth, kHeight, ramp);
    recomputed->gray()[0] = 0;
    recomputed->histogram();
    EXPECT_EQ(recomputed->min(), 0);
}
