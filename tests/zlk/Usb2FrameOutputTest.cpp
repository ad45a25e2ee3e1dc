#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "tests/testsupport/Eventually.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/ZlkCameraFixture.h"
#include "zlk/Usb2OutputTraits.h"

// The USB 2 frame output on the test model: frames put into the camera's queue
// as the capture thread leaves them (head marker in place), read with GetImage.

namespace usb2_output_test {

using namespace std::chrono_literals;
using zlk_test::kTestHeight;
using zlk_test::kTestWidth;

constexpr size_t kPixels = size_t{kTestWidth} * kTestHeight;

// A frame of `bytes` whose bytes differ from sample to sample, tagged with
// `tag` from byte 8 on and headed by the marker unless `badHead`.
std::vector<uint8_t> usb2Frame(size_t bytes, uint8_t tag, bool badHead = false) {
    std::vector<uint8_t> frame(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        frame[i] = static_cast<uint8_t>(i * 5 + i / 64 * 3 + tag);
    }
    const uint32_t head = badHead ? 0x12345678u : 0xBB00AA11u;
    std::memcpy(frame.data(), &head, 4);
    return frame;
}

class Usb2FrameOutputTest : public ZlkCameraFixture {
  protected:
    Camera& openWith(const Usb2OutputTraits& traits,
                     const ZlkModelInfo& model = zlk_test::kTestMono) {
        openAndInit(model);
        camera->usb2Output = &traits;
        log.emplace();
        return *camera;
    }

    // GetImage on a watched thread of its own while this thread, in the capture
    // thread's place, offers the frames as the queue makes room. The clock stands
    // until all are offered; then, when `advance` is set (for a wait that is to
    // run out), it moves on in 10 ms steps, each once the reader and the queue's
    // insertion thread both wait on it, so that no wait can run out before a
    // frame handed over has landed.
    std::optional<std::vector<uint8_t>> output(const std::vector<std::vector<uint8_t>>& frames,
                                               size_t imageBytes, int32_t waitMs = -1,
                                               bool advance = false) {
        std::vector<uint8_t> image(imageBytes, 0xEE);
        std::promise<bool> result;
        std::future<bool> done = result.get_future();
        std::thread reader = capture.launcher()([&] {
            result.set_value(
                camera->GetImage(image.data(), static_cast<int32_t>(image.size()), waitMs));
        });
        size_t next = 0;
        const auto giveUp = std::chrono::steady_clock::now() + kEventuallyLimit;
        while (done.wait_for(1ms) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() >= giveUp) {
                stopHungTestProgram("GetImage did not return");
            }
            if (next < frames.size()) {
                if (camera->frameQueue->ReadyCount() < 2 &&
                    camera->frameQueue->InsertBuff(frames[next].data(),
                                                   static_cast<int32_t>(frames[next].size()))) {
                    ++next;
                }
            } else if (advance) {
                advanceUntil([&] { return done.wait_for(0ms) == std::future_status::ready; }, 10ms);
            }
        }
        reader.join();
        if (!done.get()) {
            return std::nullopt;
        }
        return image;
    }

    int count(const std::string& text) const {
        const std::vector<std::string> lines = log->lines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.find(text) != std::string::npos;
        }));
    }

    std::optional<DebugCapture> log;
};

// Which frame GetImage delivers: a wrong head is passed over; at video
// exposures up to 99999 us a frame waits for the next to come with a good head
// too, at longer ones and in snaps it does not.
TEST_F(Usb2FrameOutputTest, HeadCheckAndLookAhead) {
    struct Case {
        const char* name;
        uint64_t exposureUs;
        bool snap;
        std::vector<bool> badHeads;  // of the frames, tagged 1, 2, ...
        std::optional<uint8_t> delivered;
        int headErrors;
        int nextHeadErrors;
        int32_t waitMs;
    };
    constexpr int32_t kForever = -1;
    const Case cases[] = {
        {"good then good", 50000, false, {false, false}, 1, 0, 0, kForever},
        {"wrong head first", 50000, false, {true, false, false}, 2, 1, 0, kForever},
        {"next one wrong", 50000, false, {false, true, false, false}, 3, 1, 1, kForever},
        {"no next frame", 50000, false, {false}, std::nullopt, 0, 1, 100},
        {"long exposure", 100000, false, {false}, 1, 0, 0, kForever},
        {"snap", 50000, true, {false}, 1, 0, 0, kForever},
        {"wrong head at a long exposure", 100000, false, {true, false}, 2, 1, 0, kForever},
        // The wait for the next frame, twice this and more, is cut at the largest.
        {"the longest wait", 50000, false, {false, false}, 1, 0, 0, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openWith(kUsb2Duz120Mono);
        cam.exposureUs = c.exposureUs;
        cam.snapMode = c.snap;
        std::vector<std::vector<uint8_t>> frames;
        for (size_t i = 0; i < c.badHeads.size(); ++i) {
            frames.push_back(usb2Frame(kPixels, static_cast<uint8_t>(i + 1), c.badHeads[i]));
        }
        // A frame that never comes is waited for until the wait runs out.
        const auto image = output(frames, kPixels, c.waitMs, !c.delivered);
        ASSERT_EQ(image.has_value(), c.delivered.has_value());
        if (image) {
            const std::vector<uint8_t> expected = usb2Frame(kPixels, *c.delivered);
            EXPECT_TRUE(std::equal(image->begin() + 8, image->end(), expected.begin() + 8));
        }
        EXPECT_EQ(count("*buf head error*"), c.headErrors);
        EXPECT_EQ(count("*next buf head error*"), c.nextHeadErrors);
        camera.reset();
    }
}

// The marker words take the pixels of a lower row (one for the mono model, two
// for the colour one, the same Bayer phase); 16-bit samples are put in order,
// 12 bits at the top.
TEST_F(Usb2FrameOutputTest, MarkerPixelsAndSamples) {
    struct Case {
        const char* name;
        const Usb2OutputTraits* traits;
        ZlkModelInfo model;
        int32_t type;
        size_t rowsAway;
    };
    const Case cases[] = {
        {"mono 8-bit", &kUsb2Duz120Mono, zlk_test::kTestMono, kOutput8Bit, 1},
        {"mono 16-bit", &kUsb2Duz120Mono, zlk_test::kTestMono, kOutputRaw16, 1},
        {"colour 8-bit raw", &kUsb2Duz120Colour, zlk_test::kTestColour, kOutput8Bit, 2},
        {"colour 16-bit", &kUsb2Duz120Colour, zlk_test::kTestColour, kOutputRaw16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openWith(*c.traits, c.model);
        ASSERT_TRUE(cam.SetResolution(kTestWidth, kTestHeight, 1, c.type));
        cam.rawOutput = true;
        cam.exposureUs = 200000;
        const bool is16 = c.type == kOutputRaw16;
        const size_t bytes = kPixels * (is16 ? 2 : 1);
        const std::vector<uint8_t> frame = usb2Frame(bytes, 1);
        std::vector<uint8_t> expected = frame;
        std::memcpy(expected.data(), frame.data() + c.rowsAway * kTestWidth * (is16 ? 2 : 1), 8);
        if (is16) {
            for (size_t i = 0; i < kPixels; ++i) {
                const uint16_t sample =
                    static_cast<uint16_t>(expected[2 * i] << 8 | (expected[2 * i + 1] & 0x0F) << 4);
                std::memcpy(expected.data() + 2 * i, &sample, 2);
            }
        }
        const auto image = output({frame}, bytes);
        ASSERT_TRUE(image);
        EXPECT_EQ(*image, expected);
        camera.reset();
    }
}

// A binned region comes as the full (bin x width) by (bin x height) frame and is
// binned in software, also while a hardwareBin flag that the model does not
// offer (old settings) is set.
TEST_F(Usb2FrameOutputTest, BinsTheWholeFrameInSoftware) {
    for (const bool staleFlag : {false, true}) {
        SCOPED_TRACE(staleFlag);
        Camera& cam = openWith(kUsb2Duz120Mono);
        ASSERT_TRUE(cam.SetResolution(kTestWidth / 2, kTestHeight / 2, 2, kOutput8Bit));
        cam.hardwareBin = staleFlag;
        cam.exposureUs = 200000;
        const std::vector<uint8_t> frame = usb2Frame(kPixels, 1);
        std::vector<uint8_t> expected = frame;
        std::memcpy(expected.data(), frame.data() + kTestWidth, 8);
        CImageProc::SoftBin(expected.data(), reinterpret_cast<uint16_t*>(expected.data()),
                            kTestWidth / 2, kTestHeight / 2, 2, false);
        expected.resize(kPixels / 4);
        const auto image = output({frame}, kPixels / 4);
        ASSERT_TRUE(image);
        EXPECT_EQ(*image, expected);
        camera.reset();
    }
}

// The mono model's output types: RGB24 repeats the grey, YUV and widened 32-bit
// output write nothing; each returns true.
TEST_F(Usb2FrameOutputTest, MonoOutputTypes) {
    struct Case {
        int32_t type;
        size_t imageBytes;
        bool written;
    };
    const Case cases[] = {
        {kOutputRgb24, kPixels * 3, true},
        {kOutputYuv, kPixels * 2, false},
        {kOutputWide32, kPixels * 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Camera& cam = openWith(kUsb2Duz120Mono);
        ASSERT_TRUE(cam.SetResolution(kTestWidth, kTestHeight, 1, c.type));
        cam.exposureUs = 200000;
        const size_t bytes = kPixels * (cam.output16Bit ? 2 : 1);
        const std::vector<uint8_t> frame = usb2Frame(bytes, 1);
        const auto image = output({frame}, c.imageBytes);
        ASSERT_TRUE(image);
        if (c.written) {
            for (size_t i = kTestWidth; i < kPixels; ++i) {
                ASSERT_EQ((*image)[3 * i], frame[i]);
                ASSERT_EQ((*image)[3 * i + 2], frame[i]);
            }
        } else {
            EXPECT_EQ(*image, std::vector<uint8_t>(c.imageBytes, 0xEE));
        }
        camera.reset();
    }
}

}  // namespace usb2_output_test
