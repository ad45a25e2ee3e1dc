#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "tests/zlk/RegisteredModelFixture.h"
#include "zlk/CaptureRun.h"

// Every registered model when its device fails under a video capture: a read
// that fails at once waits before the next, and a device that is unplugged ends
// the capture, after which nothing is read.

namespace {

using namespace std::chrono_literals;

class ModelDeviceGoneTest : public RegisteredModelFixture {
  protected:
    // The model in video at its shortest exposure on a quarter of its sensor,
    // once its frames come.
    CCameraBase& inVideo() {
        CCameraBase& cam = ready();
        EXPECT_TRUE(setFormat((cam.maxWidth / 4) & ~31, (cam.maxHeight / 4) & ~31));
        const auto shortest = static_cast<uint64_t>(cam.limits.exposureMin);
        EXPECT_TRUE(capture.advancing([&] { return cam.SetExp(shortest, false); }));
        EXPECT_FALSE(cam.longExpMode);
        EXPECT_TRUE(cam.StartCapture(false));
        const uint32_t made = fake->framesMade();
        const Clock::TimePoint deadline = environment.clock().now() + 60s;
        capture.advanceUntil([&] {
            return fake->framesMade() >= made + 2 || environment.clock().now() >= deadline;
        });
        EXPECT_GE(fake->framesMade(), made + 2);
        return cam;
    }

    // The reads of the image endpoint that ended with `status`: synchronous reads
    // and asynchronous pieces (not those cancelled).
    std::vector<FakeUsbEvent> imageReads(UsbStatus status) const {
        std::vector<FakeUsbEvent> reads;
        for (const FakeUsbEvent& event : fake->device().events()) {
            const bool read = event.kind == FakeUsbEvent::Kind::bulkRead ||
                              (event.kind == FakeUsbEvent::Kind::piece && !event.cancelled);
            if (read && event.endpoint == fake->imageEndpoint() && event.status == status) {
                reads.push_back(event);
            }
        }
        return reads;
    }

    // The reads of the image endpoint that came after the first one to find the
    // device gone; the other pieces of that read's frame, which fail with it at
    // its time, are not counted.
    size_t readsAfterGone() const {
        std::optional<Clock::TimePoint> gone;
        size_t after = 0;
        for (const FakeUsbEvent& event : fake->device().events()) {
            const bool read = event.kind == FakeUsbEvent::Kind::bulkRead ||
                              (event.kind == FakeUsbEvent::Kind::piece && !event.cancelled);
            if (!read || event.endpoint != fake->imageEndpoint()) {
                continue;
            }
            if (gone) {
                after += event.kind == FakeUsbEvent::Kind::bulkRead || event.time != *gone ? 1 : 0;
            } else if (event.status == UsbStatus::gone) {
                gone = event.time;
            }
        }
        return after;
    }

    size_t imageReadCount() const {
        size_t count = 0;
        for (const FakeUsbEvent& event : fake->device().events()) {
            const bool read = event.kind == FakeUsbEvent::Kind::bulkRead ||
                              event.kind == FakeUsbEvent::Kind::piece;
            count += read && event.endpoint == fake->imageEndpoint() ? 1 : 0;
        }
        return count;
    }
};

// Reads that fail at once (a halted endpoint stalls every transfer until the
// model clears the halt or resets the device) are each followed by a pause
// before the next read: the camera is not asked again and again without end.
// The pieces of one frame fail together, at the time of their frame's read.
TEST_P(ModelDeviceGoneTest, FailedReadsWaitBeforeTheyRetry) {
    inVideo();
    const auto failedReadTimes = [&] {
        std::vector<Clock::TimePoint> times;
        for (const FakeUsbEvent& read : imageReads(UsbStatus::stall)) {
            if (times.empty() || read.time != times.back()) {
                times.push_back(read.time);
            }
        }
        return times;
    };
    constexpr size_t kFailedReads = 3;
    fake->device().queueFault(fake->imageEndpoint(), FakeUsbFault::halt());
    const Clock::TimePoint deadline = environment.clock().now() + 60s;
    capture.advanceUntil([&] {
        return failedReadTimes().size() >= kFailedReads || environment.clock().now() >= deadline;
    });
    const std::vector<Clock::TimePoint> failed = failedReadTimes();
    ASSERT_GE(failed.size(), kFailedReads);
    for (size_t i = 1; i < failed.size(); ++i) {
        EXPECT_GE(failed[i] - failed[i - 1], std::chrono::milliseconds(kFailedReadPauseMs))
            << "read " << i;
    }
}

// Unplugged in the middle of a video capture, the capture ends by itself as
// failed at the first read that finds the device gone; no read follows, however
// long the time runs on, and a reader waiting for a frame is let go at once.
TEST_P(ModelDeviceGoneTest, UnpluggedDuringVideoTheCaptureEndsAndReadsStop) {
    CCameraBase& cam = inVideo();
    fake->device().unplug();
    const Clock::TimePoint unplugged = environment.clock().now();
    const Clock::TimePoint deadline = environment.clock().now() + 60s;
    // The outcome is the run's last step.
    capture.advanceUntil([&] {
        return (!cam.captureRunning && cam.ExposureStatus() != kExpWorking) ||
               environment.clock().now() >= deadline;
    });
    ASSERT_FALSE(cam.captureRunning);
    EXPECT_NE(cam.ExposureStatus(), kExpWorking);
    EXPECT_TRUE(cam.fx3.Gone());
    // The first read that found the device gone was the last, and the capture
    // ended at once: it waited for nothing more (pieces that could not be
    // submitted leave no read behind, only the time spent trying).
    EXPECT_EQ(readsAfterGone(), 0u) << "reads of a device found gone";
    EXPECT_EQ(environment.clock().now(), unplugged)
        << "the capture went on once the device was gone";

    const size_t reads = imageReadCount();
    const Clock::TimePoint later = environment.clock().now() + 10s;
    capture.advanceUntil([&] { return environment.clock().now() >= later; }, 100ms);
    EXPECT_EQ(imageReadCount(), reads);
    std::vector<uint8_t> image(static_cast<size_t>(cam.width) * static_cast<size_t>(cam.height));
    const Clock::TimePoint asked = environment.clock().now();
    EXPECT_FALSE(capture.advancing(
        [&] { return cam.GetImage(image.data(), static_cast<int32_t>(image.size()), 60000); }));
    EXPECT_EQ(environment.clock().now(), asked);
}

// Two halves of the product ids, each a test process of its own.
constexpr size_t kGoneHalf = ZlkProductTable::kProductCount / 2;
INSTANTIATE_TEST_SUITE_P(FirstHalf, ModelDeviceGoneTest,
                         testing::ValuesIn(ZlkProductTable::kProductIds.begin(),
                                           ZlkProductTable::kProductIds.begin() + kGoneHalf),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(SecondHalf, ModelDeviceGoneTest,
                         testing::ValuesIn(ZlkProductTable::kProductIds.begin() + kGoneHalf,
                                           ZlkProductTable::kProductIds.end()),
                         RegisteredModelFixture::productName);

}  // namespace
