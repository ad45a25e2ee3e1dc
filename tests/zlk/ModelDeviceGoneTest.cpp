#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "tests/zlk/RegisteredModelFixture.h"
#include "zlk/CaptureRun.h"

// Every registered model when its device fails under a video capture: a read
// that fails at once or brings nothing waits before the next, and a device that
// is unplugged ends the capture, after which nothing is read and no stop is sent.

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

    // The times of the reads of the image endpoint that ended with `status`
    // (and, with `emptyOnly`, moved nothing at all): synchronous reads, and
    // frames read in asynchronous pieces, each from its first piece on (its
    // status is that piece's, a time-out when that piece was cancelled; what it
    // moved, that of all its pieces).
    std::vector<Clock::TimePoint> readTimes(UsbStatus status, bool emptyOnly) const {
        struct Read {
            Clock::TimePoint time;
            UsbStatus status;
            size_t moved;
        };
        std::vector<Read> reads;
        for (const FakeUsbEvent& event : fake->device().events()) {
            if (event.endpoint != fake->imageEndpoint()) {
                continue;
            }
            if (event.kind == FakeUsbEvent::Kind::bulkRead ||
                (event.kind == FakeUsbEvent::Kind::piece && event.piece == 0)) {
                reads.push_back(
                    {event.time, event.cancelled ? UsbStatus::timeout : event.status, event.moved});
            } else if (event.kind == FakeUsbEvent::Kind::piece && !reads.empty()) {
                reads.back().moved += event.moved;
            }
        }
        std::vector<Clock::TimePoint> times;
        for (const Read& read : reads) {
            if (read.status == status && (!emptyOnly || read.moved == 0)) {
                times.push_back(read.time);
            }
        }
        return times;
    }

    // Injects `faults` of `fault` into the image endpoint of the model in video,
    // then expects the reads they fail (those of `status`, with `emptyOnly`
    // those that moved nothing) each to come at least the pause after the
    // previous one.
    void expectPausesBetweenFailedReads(FakeUsbFault fault, int faults, UsbStatus status,
                                        bool emptyOnly) {
        inVideo();
        constexpr size_t kFailedReads = 3;
        for (int i = 0; i < faults; ++i) {
            fake->device().queueFault(fake->imageEndpoint(), fault);
        }
        const Clock::TimePoint deadline = environment.clock().now() + 60s;
        capture.advanceUntil([&] {
            return readTimes(status, emptyOnly).size() >= kFailedReads ||
                   environment.clock().now() >= deadline;
        });
        const std::vector<Clock::TimePoint> failed = readTimes(status, emptyOnly);
        ASSERT_GE(failed.size(), kFailedReads);
        for (size_t i = 1; i < failed.size(); ++i) {
            ASSERT_GE(failed[i] - failed[i - 1], std::chrono::milliseconds(kFailedReadPauseMs))
                << "read " << i << " came without the pause";
        }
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

    // The stop commands (0xAA) sent after the first read that found the device
    // gone.
    size_t stopCommandsAfterGone() const {
        bool gone = false;
        size_t stops = 0;
        for (const FakeUsbEvent& event : fake->device().events()) {
            const bool read = event.kind == FakeUsbEvent::Kind::bulkRead ||
                              (event.kind == FakeUsbEvent::Kind::piece && !event.cancelled);
            if (read && event.endpoint == fake->imageEndpoint() &&
                event.status == UsbStatus::gone) {
                gone = true;
            }
            stops += gone && event.kind == FakeUsbEvent::Kind::controlWrite &&
                             event.setup.request == 0xAA
                         ? 1
                         : 0;
        }
        return stops;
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
TEST_P(ModelDeviceGoneTest, FailedReadsWaitBeforeTheyRetry) {
    expectPausesBetweenFailedReads(FakeUsbFault::halt(), 1, UsbStatus::stall, false);
}

// So are reads that end well but bring nothing at all (zero-length packets in
// place of frames, as many as every piece of a few frames takes): an empty read
// is no wait for the frame.
TEST_P(ModelDeviceGoneTest, EmptyReadsWaitBeforeTheyRetry) {
    expectPausesBetweenFailedReads(FakeUsbFault::zeroLength(), 256, UsbStatus::ok, true);
}

// Unplugged in the middle of a video capture, the capture ends by itself as
// failed at the first read that finds the device gone; no read follows, however
// long the time runs on, nor the stream's stop command, and a reader waiting for
// a frame is let go at once.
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
    EXPECT_EQ(stopCommandsAfterGone(), 0u) << "the gone device was told to stop its stream";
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
