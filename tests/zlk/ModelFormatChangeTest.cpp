#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <vector>

#include "tests/zlk/RegisteredModelFixture.h"
#include "zlk/Usb2OutputTraits.h"
#include "zlk/models/Camera034.h"
#include "zlk/models/Camera035.h"
#include "zlk/models/Camera120.h"
#include "zlk/models/Camera130.h"

// A format change during video, on every registered model: the capture reads
// frames of the size it started with, so it must start again for the new format
// and go on delivering images, each of them a whole frame the camera sent in the
// new format.

namespace {

// The frame output of a USB 2 model (markers replaced at the start only); null
// for the USB 3 models.
const Usb2OutputTraits* usb2Output(uint16_t productId) {
    switch (productId) {
        case 0x120A:
            return kZur120AR.frameOutput;
        case 0x120B:
            return kVir120ID.frameOutput;
        case 0x035A:
            return kRez035AZ.frameOutput;
        case 0x035B:
            return kVed035ER.frameOutput;
        case 0x030A:
            return kDor030IV.frameOutput;
        case 0x130A:
            return &dod130::kOutput;
        case 0x034B:
            return &daz034::kOutput;
        default:
            return nullptr;
    }
}

class ModelFormatChangeTest : public RegisteredModelFixture {
  protected:
    // A window of about 1 / parts of the sensor's width and height that every
    // model takes.
    void setPart(int32_t parts) {
        ASSERT_TRUE(setFormat((camera->maxWidth / parts) & ~31, (camera->maxHeight / parts) & ~31));
    }

    // Frame `number` as a RAW8 image of the current format: the pixels under the
    // marker words (and, where the model replaces it, the first row) taken from
    // the rows the model's output takes them from.
    std::vector<uint8_t> sentImage(uint32_t number) const {
        const size_t rowBytes = static_cast<size_t>(camera->width);
        std::vector<uint8_t> frame = fake->frame(number, rowBytes * camera->height);
        if (const Usb2OutputTraits* usb2 = usb2Output(GetParam())) {
            std::memcpy(frame.data(), frame.data() + rowBytes * usb2->rowsAway(false),
                        4 * static_cast<size_t>(usb2->markerWords));
            return frame;
        }
        const Usb3OutputTraits& output = camera->outputTraits;
        const size_t away = rowBytes * (output.colour ? 2 : 1);
        if (output.copyFirstRow) {
            std::memcpy(frame.data(), frame.data() + away, rowBytes);
        }
        std::memcpy(frame.data(), frame.data() + away, 4);
        std::memcpy(frame.data() + frame.size() - 4, frame.data() + frame.size() - 4 - away, 4);
        return frame;
    }

    // The next video image, which must be a frame the camera sent after frame
    // `after` in the current format; its number, or 0.
    uint32_t nextSentImage(uint32_t after) {
        std::vector<uint8_t> image(static_cast<size_t>(camera->width) *
                                   static_cast<size_t>(camera->height));
        const bool got = capture.advancing([&] {
            return camera->GetImage(image.data(), static_cast<int32_t>(image.size()), 60000);
        });
        EXPECT_TRUE(got) << "no image";
        // The capture goes on reading meanwhile: only frames made by now can be
        // it. The queue keeps the oldest frames while the reader is away, so it
        // is most likely one of the first after `after`.
        const uint32_t made = fake->framesMade();
        for (uint32_t number = after + 1; got && number <= made; ++number) {
            if (image == sentImage(number)) {
                return number;
            }
        }
        // Where it differs from the likeliest frames and from the newest, to tell
        // a torn or shifted frame from one of another size.
        std::ostringstream nearest;
        const auto describe = [&](uint32_t number) {
            const std::vector<uint8_t> sent = sentImage(number);
            const auto differs = std::mismatch(image.begin(), image.end(), sent.begin());
            nearest << "\n  frame " << number << ": "
                    << std::count_if(
                           image.begin(), image.end(),
                           [&, i = size_t{0}](uint8_t b) mutable { return b != sent[i++]; })
                    << " bytes differ, the first at " << (differs.first - image.begin());
        };
        for (uint32_t number = after + 1; got && number <= made && number <= after + 3; ++number) {
            describe(number);
        }
        if (got && made > after + 3) {
            describe(made);
        }
        ADD_FAILURE() << "the image of " << camera->width << " x " << camera->height
                      << " is no frame the camera sent in that format after frame " << after
                      << nearest.str();
        return 0;
    }
};

TEST_P(ModelFormatChangeTest, VideoGoesOnInTheNewFormat) {
    CCameraBase& cam = ready();
    // Raw samples: the image is the frame as sent, colour or not.
    cam.rawOutput = true;
    // Frames that the largest sensors send whole within their transfers in flight.
    setPart(2);
    ASSERT_TRUE(cam.StartCapture(false));
    uint32_t last = nextSentImage(0);
    ASSERT_NE(last, 0u);
    setPart(4);
    EXPECT_TRUE(cam.captureRunning);
    // More images than the frame queue holds of the old format.
    for (int image = 0; image < 3; ++image) {
        last = nextSentImage(last);
        ASSERT_NE(last, 0u) << "image " << image << " after the change";
    }
    EXPECT_EQ(cam.width, (cam.maxWidth / 4) & ~31);
}

// The reader away while the camera sends hundreds of frames after the change: the
// capture goes on reading and dropping them, and the queue keeps the oldest, so
// the next images are the two frames queued first, whole and in order. Frames come
// on the clock here, which stands while the test looks at an image.
class ModelFormatChangeReaderAwayTest : public ModelFormatChangeTest {};

TEST_P(ModelFormatChangeReaderAwayTest, NextImagesAreTheFramesQueuedFirst) {
    CCameraBase& cam = ready();
    cam.rawOutput = true;
    fake->setFrameInterval(std::chrono::milliseconds(2));
    setPart(2);
    ASSERT_TRUE(cam.StartCapture(false));
    uint32_t last = nextSentImage(0);
    ASSERT_NE(last, 0u);
    setPart(4);
    last = nextSentImage(last);
    ASSERT_NE(last, 0u);
    // Both slots fill; the frame just made is the second of them.
    capture.advanceUntil([&] { return cam.frameQueue->ReadyCount() == 2; });
    const uint32_t second = fake->framesMade();
    // A full turn of any 8-bit pattern beyond the first of them.
    constexpr uint32_t kAhead = 256;
    capture.advanceUntil([&] { return fake->framesMade() >= second - 1 + kAhead; });
    last = nextSentImage(last);
    EXPECT_EQ(last, second - 1);
    EXPECT_EQ(nextSentImage(last), second);
}

// A model of each capture and frame layout: pieces and 32-bit markers, one
// synchronous read and counter markers, the USB 2 head.
INSTANTIATE_TEST_SUITE_P(Layouts, ModelFormatChangeReaderAwayTest,
                         testing::Values(0x120D, 0x290A, 0x120A),
                         RegisteredModelFixture::productName);

// The product ids dealt out in turn to eight parts, each a test process of its
// own: the large sensors, which stand close together in the table, go to
// different parts, so that under ThreadSanitizer on a busy machine each part
// stays well within a test's time limit.
std::vector<uint16_t> part(size_t index) {
    constexpr size_t kParts = 8;
    std::vector<uint16_t> ids;
    for (size_t i = index; i < ZlkProductTable::kProductCount; i += kParts) {
        ids.push_back(ZlkProductTable::kProductIds[i]);
    }
    return ids;
}
INSTANTIATE_TEST_SUITE_P(Part1, ModelFormatChangeTest, testing::ValuesIn(part(0)),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(Part2, ModelFormatChangeTest, testing::ValuesIn(part(1)),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(Part3, ModelFormatChangeTest, testing::ValuesIn(part(2)),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(Part4, ModelFormatChangeTest, testing::ValuesIn(part(3)),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(Part5, ModelFormatChangeTest, testing::ValuesIn(part(4)),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(Part6, ModelFormatChangeTest, testing::ValuesIn(part(5)),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(Part7, ModelFormatChangeTest, testing::ValuesIn(part(6)),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(Part8, ModelFormatChangeTest, testing::ValuesIn(part(7)),
                         RegisteredModelFixture::productName);

}  // namespace
