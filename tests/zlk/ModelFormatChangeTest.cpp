#include <gtest/gtest.h>

#include "tests/zlk/RegisteredModelFixture.h"

// A format change during video, on every registered model: the capture reads
// frames of the size it started with, so it must start again for the new format
// and go on delivering images.

namespace {

class ModelFormatChangeTest : public RegisteredModelFixture {
  protected:
    // A window of about 1 / parts of the sensor's width and height that every
    // model takes.
    void setPart(int32_t parts) {
        ASSERT_TRUE(setFormat((camera->maxWidth / parts) & ~31, (camera->maxHeight / parts) & ~31));
    }
};

TEST_P(ModelFormatChangeTest, VideoGoesOnInTheNewFormat) {
    CCameraBase& cam = ready();
    // Frames that the largest sensors send whole within their transfers in flight.
    setPart(2);
    ASSERT_TRUE(cam.StartCapture(false));
    ASSERT_TRUE(videoImage());
    setPart(4);
    EXPECT_TRUE(cam.captureRunning);
    // More images than the frame queue holds of the old format.
    for (int image = 0; image < 3; ++image) {
        ASSERT_TRUE(videoImage()) << "image " << image << " after the change";
    }
    EXPECT_EQ(cam.width, (cam.maxWidth / 4) & ~31);
}

// Two halves of the product ids, each a test process of its own.
constexpr size_t kHalf = ZlkProductTable::kProductCount / 2;
INSTANTIATE_TEST_SUITE_P(FirstHalf, ModelFormatChangeTest,
                         testing::ValuesIn(ZlkProductTable::kProductIds.begin(),
                                           ZlkProductTable::kProductIds.begin() + kHalf),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(SecondHalf, ModelFormatChangeTest,
                         testing::ValuesIn(ZlkProductTable::kProductIds.begin() + kHalf,
                                           ZlkProductTable::kProductIds.end()),
                         RegisteredModelFixture::productName);

}  // namespace
