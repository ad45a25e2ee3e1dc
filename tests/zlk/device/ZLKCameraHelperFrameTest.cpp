#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "support/Log.h"
#include "tests/testsupport/Eventually.h"
#include "tests/zlk/device/ZLKBridgeFixture.h"
#include "zlk/ZlkInterface.h"
#include "zlk/device/ZLKFrame.h"

// Frames from the camera to the delegate: snaps and single video frames, and the
// ways they fail.

namespace zlk_bridge_test {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = zlk_test::kTestWidth;
constexpr int kHeight = zlk_test::kTestHeight;

class ZLKCameraHelperFrameTest : public ZLKBridgeFixture {
  protected:
    // Every frame the camera sends has the same pixels, so that a frame read past
    // the bridge shows what the bridge was given.
    void samePixelsInEveryFrame() {
        device->setPattern([](uint32_t, std::span<uint8_t> bytes) {
            for (size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
            }
        });
    }

    // The next snap of the whole sensor, read through the C interface directly.
    std::vector<uint8_t> snapBytes(int mode) {
        const int id = handle->info.cameraId;
        std::vector<uint8_t> bytes(static_cast<size_t>(kWidth * kHeight) *
                                   ZLKFrame::bytesPerPixel(mode));
        EXPECT_EQ(ZLKSetROIFormat(id, kWidth, kHeight, 1, mode), 0);
        EXPECT_EQ(ZLKStartExposure(id, 0), 0);
        stepping([&] {
            int status = kExpWorking;
            while (ZLKGetExpStatus(id, &status) == 0 && status == kExpWorking) {
                currentClock()->sleepFor(10ms);
            }
        });
        EXPECT_EQ(ZLKGetDataAfterExp(id, bytes.data(), static_cast<long>(bytes.size())), 0);
        return bytes;
    }
};

// The planes of an image as the 16-bit samples a frame of the mode becomes.
std::vector<std::vector<uint16_t>> expectedPlanes(const std::vector<uint8_t>& bytes, int mode) {
    const size_t n = bytes.size() / static_cast<size_t>(ZLKFrame::bytesPerPixel(mode));
    if (mode == kZlkRaw16) {
        std::vector<uint16_t> gray(n);
        std::memcpy(gray.data(), bytes.data(), 2 * n);
        return {gray};
    }
    if (mode == kZlkRgb24) {
        std::vector<std::vector<uint16_t>> planes(3, std::vector<uint16_t>(n));
        for (size_t i = 0; i < n; ++i) {
            for (size_t channel = 0; channel < 3; ++channel) {
                // Blue, green, red in the frame; red, green, blue planes.
                planes[2 - channel][i] = static_cast<uint16_t>(bytes[3 * i + channel] << 8);
            }
        }
        return planes;
    }
    std::vector<uint16_t> gray(n);
    for (size_t i = 0; i < n; ++i) {
        gray[i] = static_cast<uint16_t>(bytes[i] << 8);
    }
    return {gray};
}

std::vector<std::vector<uint16_t>> planesOf(const FITSImage& image) {
    const size_t n = image.pixelCount();
    const auto plane = [n](const uint16_t* samples) {
        return std::vector<uint16_t>(samples, samples + n);
    };
    if (image.gray() != nullptr) {
        return {plane(image.gray())};
    }
    return {plane(image.red()), plane(image.green()), plane(image.blue())};
}

TEST(ZLKFrameTest, BytesSpreadIntoSixteenBitPlanes) {
    const uint8_t bgr[] = {10, 20, 30, 0, 255, 1};
    const auto colour = zlkColourImageFromBgr(2, 1, bgr);
    ASSERT_TRUE(colour);
    EXPECT_EQ(planesOf(*colour),
              (std::vector<std::vector<uint16_t>>{{7680, 256}, {5120, 65280}, {2560, 0}}));
    const uint8_t gray[] = {0, 1, 128, 255};
    const auto image = zlkGrayImageFrom8Bit(2, 2, gray);
    ASSERT_TRUE(image);
    EXPECT_EQ(planesOf(*image), (std::vector<std::vector<uint16_t>>{{0, 256, 32768, 65280}}));
    EXPECT_FALSE(zlkGrayImageFrom8Bit(0, 2, gray));
}

TEST(ZLKFrameTest, ColourFramesSplitInBlocksAndTheRest) {
    // 35 pixels: two blocks of sixteen and three left over.
    constexpr int kPixels = 35;
    std::vector<uint8_t> bgr(3 * kPixels);
    for (size_t i = 0; i < bgr.size(); ++i) {
        bgr[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    const auto image = zlkColourImageFromBgr(kPixels, 1, bgr.data());
    ASSERT_TRUE(image);
    EXPECT_EQ(planesOf(*image), expectedPlanes(bgr, kZlkRgb24));
}

TEST_F(ZLKCameraHelperFrameTest, SnapsArriveAsImagesOfTheCamerasBytes) {
    struct Case {
        const ZlkModelInfo* model;
        int mode;
    };
    const Case cases[] = {
        {&kMono, kZlkY8}, {&kMono, kZlkRaw8}, {&kMono, kZlkRaw16}, {&kColour, kZlkRgb24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model->longName << ", mode " << c.mode);
        RecordingCamera delivered;
        plug(*c.model);
        ASSERT_TRUE(ZLKCameraHelper::open(*handle, &delivered));
        samePixelsInEveryFrame();

        ASSERT_TRUE(
            ZLKCameraHelper::startExposure(*handle, 0.02, false, 0, 0, kWidth, kHeight, 1, c.mode));
        ASSERT_TRUE(stepping([&] { return ZLKCameraHelper::readPixels(*handle, c.mode); }));
        const auto images = delivered.images();
        ASSERT_EQ(images.size(), 1u);
        ASSERT_TRUE(images[0]);
        EXPECT_EQ(images[0]->width(), kWidth);
        EXPECT_EQ(images[0]->height(), kHeight);
        EXPECT_EQ(planesOf(*images[0]), expectedPlanes(snapBytes(c.mode), c.mode));

        ZLKCameraHelper::close(*handle);
        handle.reset();
    }
}

TEST_F(ZLKCameraHelperFrameTest, ReadingGivesUpWhenNoExposureCanEnd) {
    plugAndOpen();
    LogCapture log;

    // Nothing started: the status stays idle, which ends the wait at once. The
    // clock stays the watched one throughout: the camera's threads, however late
    // they get round to waiting, wait where the stepping sees them.
    const Clock::TimePoint idleStart = environment.clock().now();
    EXPECT_FALSE(stepping([&] { return ZLKCameraHelper::readPixels(*handle, kZlkY8); }));
    EXPECT_EQ(environment.clock().now(), idleStart) << "no waiting";
    EXPECT_TRUE(log.contains("ZLKCameraHelper.readPixels: no exposure running (status 0)"));

    // A snap whose frame does not come: the camera's owner stops waiting.
    device->queueFrames({FakeZlkFrameScript::late(1h)});
    ASSERT_TRUE(
        ZLKCameraHelper::startExposure(*handle, 1, false, 0, 0, kWidth, kHeight, 1, kZlkY8));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(ZLKCameraHelper::readPixels(*handle, kZlkY8, stop.get_token()));

    // The camera goes during the snap (before its frame), which then never ends.
    // The snap fails within the wait, and the handle, told by no call before,
    // knows that the camera is gone.
    device->device().unplug();
    EXPECT_FALSE(handle->gone());
    const Clock::TimePoint readStart = environment.clock().now();
    EXPECT_FALSE(stepping([&] { return ZLKCameraHelper::readPixels(*handle, kZlkY8); }, 100ms));
    EXPECT_LT(environment.clock().now() - readStart,
              1s + std::chrono::milliseconds(ZLKCameraHelper::kReadMarginMs));
    EXPECT_TRUE(log.contains("ZLKCameraHelper.readPixels: ZLKGetExpStatus() -> 12"));
    EXPECT_TRUE(handle->gone());
    EXPECT_TRUE(recorder.images().empty());
}

// The test model with a capture that keeps the exposure working and sends no
// frame until the capture is stopped.
class SilentCamera : public zlk_test::TestModelCamera {
  public:
    using TestModelCamera::TestModelCamera;
    bool InitCamera() override {
        if (!TestModelCamera::InitCamera()) {
            return false;
        }
        workingFunc = &SilentCamera::WaitForStop;
        return true;
    }

  private:
    static void WaitForStop(CCameraBase* camera) {
        currentClock()->sleepUntil(Clock::TimePoint::max(), camera->CaptureStopToken());
    }
};

TEST_F(ZLKCameraHelperFrameTest, ReadingGivesUpAfterTheExposureAndTheMargin) {
    plug();
    SilentCamera* camera = nullptr;
    makeCamerasWith([&camera] {
        auto made = MakeCamera<SilentCamera>(kMono);
        camera = made.get();
        return CameraPtr(std::move(made));
    });
    ASSERT_TRUE(ZLKCameraHelper::open(*handle, &recorder));
    ASSERT_NE(camera, nullptr);
    LogCapture log;
    ASSERT_TRUE(
        ZLKCameraHelper::startExposure(*handle, 1, false, 0, 0, kWidth, kHeight, 1, kZlkY8));

    // The clock moves while the read and the camera wait; a read still waiting
    // long after its deadline is stopped, so that a missing deadline fails
    // instead of hanging.
    ManualClock& clock = environment.clock();
    const Clock::TimePoint readStart = clock.now();
    const Clock::Duration deadline = 1s + std::chrono::milliseconds(ZLKCameraHelper::kReadMarginMs);
    std::stop_source stop;
    std::promise<bool> result;
    std::future<bool> read = result.get_future();
    std::thread reader = capture.launcher()(
        [&] { result.set_value(ZLKCameraHelper::readPixels(*handle, kZlkY8, stop.get_token())); });
    capture.advanceUntil(
        [&] {
            return read.wait_for(0s) == std::future_status::ready ||
                   clock.now() - readStart >= 2 * deadline;
        },
        100ms);
    stop.request_stop();
    if (read.wait_for(kEventuallyLimit) != std::future_status::ready) {
        stopHungTestProgram("the read went on after its stop");
    }
    reader.join();
    EXPECT_FALSE(read.get());
    EXPECT_GE(clock.now() - readStart, deadline);
    EXPECT_TRUE(log.contains("ZLKCameraHelper.readPixels: no frame 7.0 s after the exposure"));
    EXPECT_FALSE(camera->captureRunning) << "the exposure is stopped";
    EXPECT_TRUE(recorder.images().empty());
}

TEST_F(ZLKCameraHelperFrameTest, ASnapThatFailsIsReported) {
    plugAndOpen();
    // Three frames with broken markers end a snap of half a second as failed (the
    // failed reads add up to more than a second).
    device->queueFrames(
        std::vector<FakeZlkFrameScript>(3, FakeZlkFrameScript::marked(true, false, false)));
    LogCapture log;
    ASSERT_TRUE(
        ZLKCameraHelper::startExposure(*handle, 0.5, false, 0, 0, kWidth, kHeight, 1, kZlkY8));
    EXPECT_FALSE(stepping([&] { return ZLKCameraHelper::readPixels(*handle, kZlkY8); }));
    EXPECT_TRUE(log.contains("ZLKCameraHelper.readPixels: ZLKGetExpStatus() -> 0"));
    EXPECT_TRUE(recorder.images().empty());
}

TEST_F(ZLKCameraHelperFrameTest, ASingleVideoFrameLeavesNoCaptureRunning) {
    plugAndOpen();
    samePixelsInEveryFrame();
    ASSERT_TRUE(stepping([&] {
        return ZLKCameraHelper::captureSingleFrame(*handle, 0.01, 0, 0, kWidth, kHeight, 1,
                                                   kZlkRaw16);
    }));
    ASSERT_EQ(recorder.images().size(), 1u);
    EXPECT_EQ(planesOf(*recorder.images()[0]), expectedPlanes(snapBytes(kZlkRaw16), kZlkRaw16));

    // No frame comes: the read fails, and the capture stops all the same, so the
    // next exposure can start.
    device->queueFrames({FakeZlkFrameScript::failing(FakeZlkFrameScript::Fault::stall)});
    LogCapture log;
    EXPECT_FALSE(stepping([&] {
        return ZLKCameraHelper::captureSingleFrame(*handle, 2, 0, 0, kWidth, kHeight, 1, kZlkY8);
    }));
    EXPECT_TRUE(log.contains("ZLKCameraHelper.captureSingleFrame: ZLKGetVideoData() -> 11"));
    EXPECT_FALSE(device->streaming());
    EXPECT_TRUE(
        ZLKCameraHelper::startExposure(*handle, 0.01, false, 0, 0, kWidth, kHeight, 1, kZlkY8));
    EXPECT_TRUE(stepping([&] { return ZLKCameraHelper::readPixels(*handle, kZlkY8); }));
    EXPECT_EQ(recorder.images().size(), 2u);
}

}  // namespace
}  // namespace zlk_bridge_test
