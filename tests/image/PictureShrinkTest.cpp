// Shrinking gray frames straight from their samples, and display pictures drawn
// into kept buffers.
#include <gtest/gtest.h>

#include <random>

#include "image/DisplayStretch.h"
#include "image/PictureShrink.h"
#include "tests/image/SyntheticFrames.h"

namespace {

// Sky-like samples with some saturated ones.
FITSImage::Plane skySamples(int width, int height, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> sky(800, 1300);
    std::uniform_int_distribution<int> pick(0, 40);
    FITSImage::Plane plane(static_cast<size_t>(width) * height);
    for (uint16_t& sample : plane) {
        const int choice = pick(generator);
        sample = static_cast<uint16_t>(choice == 0 ? 65535 : choice == 1 ? 30000 : sky(generator));
    }
    return plane;
}

// The picture of the stretched frame averaged down, as shrinkPicture makes it.
QImage shrunkFromStretched(const FITSImage::Plane& plane, int width, int height,
                           const DisplayStretch& stretch, int targetWidth, int targetHeight) {
    QImage stretched(width, height, QImage::Format_RGB888);
    stretch.renderGray(plane.data(), stretched);
    return shrinkPicture(stretched, targetWidth, targetHeight);
}

}  // namespace

TEST(PictureShrink, GrayFramesShrinkStraightFromTheirSamples) {
    struct Size {
        int width, height, targetWidth, targetHeight;
    };
    // Whole factors (the quick path) and uneven spans, small and large.
    const std::vector<Size> sizes{
        {64, 48, 32, 24}, {96, 64, 24, 16}, {60, 40, 20, 5},    {37, 23, 10, 7}, {64, 48, 63, 47},
        {50, 30, 1, 1},   {400, 300, 3, 2}, {128, 96, 128, 48}, {17, 5, 17, 5},  {40, 20, 13, 20}};
    const std::vector<std::pair<double, double>> stretches{
        {900, 1200},  {917.3, 1083.9}, {0, 65535}, {1300, 800},
        {1000, 1000}, {-1e12, 5000}};  // the last one is beyond the vector stretch: the level table
    unsigned seed = 1;
    for (const Size& size : sizes) {
        const FITSImage::Plane plane = skySamples(size.width, size.height, seed++);
        for (const auto& [black, white] : stretches) {
            SCOPED_TRACE(testing::Message()
                         << size.width << "x" << size.height << " to " << size.targetWidth << "x"
                         << size.targetHeight << ", stretch " << black << " " << white);
            const DisplayStretch stretch(black, white);
            QImage shrunk;
            ASSERT_TRUE(shrinkGrayInto(plane.data(), size.width, size.height, stretch,
                                       size.targetWidth, size.targetHeight, shrunk));
            EXPECT_EQ(shrunk, shrunkFromStretched(plane, size.width, size.height, stretch,
                                                  size.targetWidth, size.targetHeight));
        }
    }
    QImage untouched;
    const FITSImage::Plane plane = skySamples(8, 8, 99);
    EXPECT_FALSE(shrinkGrayInto(plane.data(), 8, 8, DisplayStretch(0, 1), 9, 8, untouched));
    EXPECT_FALSE(shrinkGrayInto(plane.data(), 8, 8, DisplayStretch(0, 1), 0, 8, untouched));
    EXPECT_TRUE(untouched.isNull());
}

// A viewer that still shows one picture gets the next one in the other buffer,
// and the one it let go of is drawn into again.
TEST(PictureShrink, DisplayPicturesReuseBuffersNoOneHolds) {
    for (const double scale : {0.5, 2.0}) {
        SCOPED_TRACE(scale);
        FITSImage::DisplayBuffers buffers;
        const auto frame = grayFrame(40, 30, positionCode);
        frame->setBlack(0);
        frame->setWhite(20000);
        QImage shown = frame->imageScaledBy(scale, buffers);
        const QImage copy = shown.copy();
        const uchar* first = shown.constBits();
        const QImage next = frame->imageScaledBy(scale, buffers);
        EXPECT_NE(next.constBits(), first);
        EXPECT_EQ(shown, copy);  // the picture on show is left alone
        EXPECT_EQ(next, copy);
        shown = next;  // the viewer lets go of the first picture
        const QImage third = frame->imageScaledBy(scale, buffers);
        EXPECT_EQ(third.constBits(), first);
        EXPECT_EQ(third, copy);
        EXPECT_EQ(third.devicePixelRatio(), scale > 1 ? 1 / scale : 1);
        EXPECT_EQ(third, frame->imageScaledBy(scale));
    }
}
