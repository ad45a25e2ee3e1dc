#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/zlk/ZlkCameraFixture.h"
#include "zlk/Usb2OutputTraits.h"

// GetImage measures the caller's buffer against the image it would write for the
// format it finds, not the one the caller saw: a format that grew between the
// two is refused before anything is written (buffers of the exact length, so
// that a write past them is caught by the address checks).

namespace frame_output_length_test {

using zlk_test::kTestColour;
using zlk_test::kTestHeight;
using zlk_test::kTestMono;
using zlk_test::kTestWidth;

constexpr size_t kPixels = size_t{kTestWidth} * kTestHeight;

struct Case {
    const char* name;
    const ZlkModelInfo* model;
    int32_t outputType;
    bool rawOutput;
    bool usb2;
};

// Every output type, demosaiced or copied, on both frame outputs.
const Case kCases[] = {
    {"colour RGB24", &kTestColour, kOutputRgb24, false, false},
    {"colour luminance", &kTestColour, kOutput8Bit, false, false},
    {"colour packed luma and chroma", &kTestColour, kOutputYuv, false, false},
    {"mono 8-bit", &kTestMono, kOutput8Bit, true, false},
    {"mono RAW16", &kTestMono, kOutputRaw16, true, false},
    {"mono widened to 32 bits", &kTestMono, kOutputWide32, true, false},
    {"USB 2 colour RGB24", &kTestColour, kOutputRgb24, false, true},
    {"USB 2 mono 8-bit", &kTestMono, kOutput8Bit, true, true},
};

const Usb2OutputTraits kUsb2Colour{.headCheck = false, .colour = true};
const Usb2OutputTraits kUsb2Mono{.headCheck = false};

class FrameOutputLengthTest : public ZlkCameraFixture, public testing::WithParamInterface<Case> {};

TEST_P(FrameOutputLengthTest, ABufferForASmallerFormatIsRefusedBeforeAnyWrite) {
    const Case& c = GetParam();
    openAndInit(*c.model);
    if (c.usb2) {
        camera->usb2Output = c.model == &kTestColour ? &kUsb2Colour : &kUsb2Mono;
    }
    camera->rawOutput = c.rawOutput;
    // The caller sized its buffer for a quarter of the sensor...
    ASSERT_TRUE(camera->SetResolution(kTestWidth / 2, kTestHeight / 2, 1, c.outputType));
    const int64_t small = CCameraBase::OutputBytes(kTestWidth / 2, kTestHeight / 2, c.outputType);
    // ...and the format grew to the whole sensor before its read.
    ASSERT_TRUE(camera->SetResolution(kTestWidth, kTestHeight, 1, c.outputType));
    const bool sixteen = c.outputType == kOutputRaw16 || c.outputType == kOutputWide32;
    std::vector<uint8_t> frame(kPixels * (sixteen ? 2 : 1), 0x40);
    ASSERT_TRUE(camera->frameQueue->InsertBuff(frame.data(), static_cast<int32_t>(frame.size())));
    // The queue's own thread takes the frame in, without waiting on the clock (the
    // bound only keeps a broken build from hanging).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (camera->frameQueue->ReadyCount() == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::vector<uint8_t> image(static_cast<size_t>(small), 0xEE);
    EXPECT_FALSE(camera->GetImage(image.data(), static_cast<int32_t>(image.size()), -1));
    EXPECT_EQ(image, std::vector<uint8_t>(image.size(), 0xEE));

    // The frame stays for a buffer that holds it.
    const int64_t whole = CCameraBase::OutputBytes(kTestWidth, kTestHeight, c.outputType);
    std::vector<uint8_t> fits(static_cast<size_t>(whole));
    EXPECT_EQ(camera->frameQueue->ReadyCount(), 1);
    EXPECT_TRUE(camera->GetImage(fits.data(), static_cast<int32_t>(fits.size()), -1));
}

INSTANTIATE_TEST_SUITE_P(Types, FrameOutputLengthTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

}  // namespace frame_output_length_test
