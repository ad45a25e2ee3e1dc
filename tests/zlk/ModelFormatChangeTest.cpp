#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <span>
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

// The registered models in eight groups, each a test process of its own and named
// by the product ids it holds: the large sensors, which stand close together in
// the product table, go to different groups, so that under ThreadSanitizer on a
// busy machine each group stays well within a test's time limit.
constexpr uint16_t kP130A_P120E_P224B_P094A_P178C[] = {0x130A, 0x120E, 0x224B, 0x094A, 0x178C};
constexpr uint16_t kP120A_P136A_P174C_P226A_P178D[] = {0x120A, 0x136A, 0x174C, 0x226A, 0x178D};
constexpr uint16_t kP120B_P178A_P174D_P290A_P1602[] = {0x120B, 0x178A, 0x174D, 0x290A, 0x1602};
constexpr uint16_t kP035B_P185A_P178B_P290B_P1603[] = {0x035B, 0x185A, 0x178B, 0x290B, 0x1603};
constexpr uint16_t kP035A_P185B_P071A_P1600_P252A[] = {0x035A, 0x185B, 0x071A, 0x1600, 0x252A};
constexpr uint16_t kP030A_P174A_P290C_P1601_P299B[] = {0x030A, 0x174A, 0x290C, 0x1601, 0x299B};
constexpr uint16_t kP034B_P174B_P290D_P031A[] = {0x034B, 0x174B, 0x290D, 0x031A};
constexpr uint16_t kP120D_P224A_P128A_P031B[] = {0x120D, 0x224A, 0x128A, 0x031B};
constexpr std::span<const uint16_t> kGroups[] = {
    kP130A_P120E_P224B_P094A_P178C, kP120A_P136A_P174C_P226A_P178D, kP120B_P178A_P174D_P290A_P1602,
    kP035B_P185A_P178B_P290B_P1603, kP035A_P185B_P071A_P1600_P252A, kP030A_P174A_P290C_P1601_P299B,
    kP034B_P174B_P290D_P031A,       kP120D_P224A_P128A_P031B};

// Together the groups hold every product of the table, each once.
constexpr bool groupsHoldEveryProductOnce() {
    for (const uint16_t id : ZlkProductTable::kProductIds) {
        std::ptrdiff_t found = 0;
        for (const std::span<const uint16_t> group : kGroups) {
            found += std::count(group.begin(), group.end(), id);
        }
        if (found != 1) {
            return false;
        }
    }
    size_t held = 0;
    for (const std::span<const uint16_t> group : kGroups) {
        held += group.size();
    }
    return held == ZlkProductTable::kProductCount;
}
static_assert(groupsHoldEveryProductOnce());

INSTANTIATE_TEST_SUITE_P(P130A_P120E_P224B_P094A_P178C, ModelFormatChangeTest,
                         testing::ValuesIn(kP130A_P120E_P224B_P094A_P178C),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(P120A_P136A_P174C_P226A_P178D, ModelFormatChangeTest,
                         testing::ValuesIn(kP120A_P136A_P174C_P226A_P178D),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(P120B_P178A_P174D_P290A_P1602, ModelFormatChangeTest,
                         testing::ValuesIn(kP120B_P178A_P174D_P290A_P1602),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(P035B_P185A_P178B_P290B_P1603, ModelFormatChangeTest,
                         testing::ValuesIn(kP035B_P185A_P178B_P290B_P1603),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(P035A_P185B_P071A_P1600_P252A, ModelFormatChangeTest,
                         testing::ValuesIn(kP035A_P185B_P071A_P1600_P252A),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(P030A_P174A_P290C_P1601_P299B, ModelFormatChangeTest,
                         testing::ValuesIn(kP030A_P174A_P290C_P1601_P299B),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(P034B_P174B_P290D_P031A, ModelFormatChangeTest,
                         testing::ValuesIn(kP034B_P174B_P290D_P031A),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(P120D_P224A_P128A_P031B, ModelFormatChangeTest,
                         testing::ValuesIn(kP120D_P224A_P128A_P031B),
                         RegisteredModelFixture::productName);

}  // namespace
