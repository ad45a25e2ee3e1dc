#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "tests/testsupport/Eventually.h"
#include "tests/zlk/CameraFX3Fixture.h"
#include "tests/zlk/DebugCapture.h"

namespace {

using namespace std::chrono_literals;
using Piece = UsbBulkPieces::Piece;
using testing::ElementsAre;

constexpr int32_t kMiB = 1 << 20;

class CameraFX3AsyncTest : public CameraFX3Fixture {
  protected:
    // Prepares pieces of 1 MiB for a frame of `bytes` and starts the stream.
    void prepare(size_t bytes) {
        buffer.assign(bytes, 0);
        const auto count = static_cast<int32_t>((bytes + kMiB - 1) / kMiB);
        ASSERT_TRUE(
            fx3.initAsyncXfer(static_cast<int32_t>(bytes), count, kMiB, 0x81, buffer.data()));
        camera.setFrameBytes(bytes);
    }

    void startStream() { ASSERT_TRUE(fx3.SendCMD(0xA9)); }

    // Reads one frame on a thread of its own; its status lands in `status`.
    std::future<uint32_t> readFrame(uint32_t waitMs, uint32_t sliceMs) {
        return std::async(std::launch::async, [this, waitMs, sliceMs] {
            uint32_t got = 0;
            EXPECT_TRUE(fx3.startAsyncXfer(waitMs, sliceMs, &got, &running, nullptr, &status));
            return got;
        });
    }

    // Moves the clock on while the read sleeps on it, until it is done; `others`
    // sleep on the clock besides the read. The steps may overshoot the read's
    // deadlines.
    uint32_t stepUntilDone(std::future<uint32_t>& frame, int others) {
        const auto giveUp = std::chrono::steady_clock::now() + kEventuallyLimit;
        while (frame.wait_for(0s) != std::future_status::ready &&
               std::chrono::steady_clock::now() < giveUp) {
            if (clock().waitForSleepers(others + 1, 20ms)) {
                clock().advance(100ms);
            }
        }
        finishesOrRelease(
            frame, [this] { clock().advance(1h); }, "the read neither ended nor slept on the clock",
            0ms);
        return frame.get();
    }

    // The read's result once it has ended, waited for with a limit: a read that
    // does not end fails the test, and the clock moves on to end it.
    uint32_t ended(std::future<uint32_t>& frame) {
        return valueOf(
            frame, [this] { clock().advance(1h); }, "the read did not end");
    }

    std::vector<FakeUsbEvent> pieceEvents() {
        return camera.device().events(FakeUsbEvent::Kind::piece);
    }

    // No piece of the set is left in flight.
    bool nothingInFlight() const {
        for (size_t i = 0; i < fx3.xfers->count(); ++i) {
            if (fx3.xfers->piece(i).state == Piece::State::pending) {
                return false;
            }
        }
        return true;
    }

    std::vector<uint8_t> buffer;
    std::atomic<bool> running{true};
    UsbStatus status = UsbStatus::ok;
};

// 3,000,000 bytes come in pieces of 1 MiB, 1 MiB and the rest; the whole frame is
// there at once, so one event call ends all three, and all count.
TEST_F(CameraFX3AsyncTest, FrameArrivesInItsPieces) {
    const size_t bytes = 3'000'000;
    prepare(bytes);
    startStream();
    uint32_t got = 0;
    status = UsbStatus::error;
    EXPECT_TRUE(fx3.startAsyncXfer(1000, 200, &got, &running, nullptr, &status));
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(status, UsbStatus::ok);
    EXPECT_EQ(buffer, camera.frame(1, bytes));
    std::vector<size_t> sizes;
    for (const FakeUsbEvent& event : pieceEvents()) {
        sizes.push_back(event.requested);
    }
    EXPECT_THAT(sizes, ElementsAre(1'048'576, 1'048'576, 902'848));

    // The next frame reuses the pieces.
    EXPECT_TRUE(fx3.startAsyncXfer(1000, 200, &got, &running));
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(buffer, camera.frame(2, bytes));
}

// Each frame can be read into a buffer of its own (the reader's next free one);
// without one the pieces keep reading where the last frame went.
TEST_F(CameraFX3AsyncTest, FrameGoesIntoTheBufferGivenForIt) {
    const size_t bytes = 2 * kMiB + 10;
    prepare(bytes);
    startStream();
    std::vector<uint8_t> first(bytes, 0), second(bytes, 0);
    const struct {
        uint8_t* given;
        const std::vector<uint8_t>* into;
    } frames[] = {{first.data(), &first},
                  {nullptr, &first},
                  {second.data(), &second},
                  {buffer.data(), &buffer}};
    uint32_t number = 0;
    for (const auto& frame : frames) {
        ++number;
        const std::vector<uint8_t> before[] = {buffer, first, second};
        uint32_t got = 0;
        EXPECT_TRUE(fx3.startAsyncXfer(1000, 200, &got, &running, frame.given));
        EXPECT_EQ(got, bytes);
        EXPECT_TRUE(*frame.into == camera.frame(number, bytes)) << number;
        // The other buffers are left alone.
        const std::vector<uint8_t>* all[] = {&buffer, &first, &second};
        for (size_t i = 0; i < 3; ++i) {
            if (all[i] != frame.into) {
                EXPECT_TRUE(*all[i] == before[i]) << number << " " << i;
            }
        }
    }
}

TEST_F(CameraFX3AsyncTest, InconsistentLayoutsAreRefused) {
    std::vector<uint8_t> frame(3'000'000);
    const struct {
        int32_t total;
        int32_t count;
        int32_t chunk;
        uint8_t* buffer;
    } cases[] = {
        {3'000'000, 2, kMiB, frame.data()},  // the last piece would be larger
        {3'000'000, 4, kMiB, frame.data()},  // the last piece would be negative
        {0, 0, kMiB, frame.data()},         {3'000'000, 3, 0, frame.data()},
        {3'000'000, 3, kMiB, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(fx3.initAsyncXfer(c.total, c.count, c.chunk, 0x81, c.buffer)) << c.count;
        EXPECT_FALSE(fx3.xfers);
    }
    uint32_t got = 99;
    EXPECT_TRUE(fx3.startAsyncXfer(10, 10, &got, &running));
    EXPECT_EQ(got, 0u);
}

// When a piece times out, the pieces after it are cancelled at once, without
// waiting their own time, and only what completed before counts. Nothing is left
// in flight, so releasing the set frees nothing the device still fills.
TEST_F(CameraFX3AsyncTest, TimedOutPieceCancelsTheRest) {
    const struct {
        size_t frameBytes;  // the first frame; the second comes only after 10 s
        uint32_t got;
    } cases[] = {
        {0, 0},
        {size_t{kMiB}, uint32_t{kMiB}},
        {size_t{2 * kMiB}, uint32_t{2 * kMiB}},
    };
    for (const auto& c : cases) {
        camera.device().clearEvents();
        prepare(3'000'000);
        camera.setFrameInterval(10s);
        if (c.frameBytes != 0) {
            camera.queueFrames({FakeZlkFrameScript::late(0ms)});
            camera.setFrameBytes(c.frameBytes);
        }
        startStream();
        const int others = clock().sleeperCount();
        const Clock::TimePoint start = clock().now();
        auto frame = readFrame(1000, 100);
        EXPECT_TRUE(clock().waitForSleepers(others + 1));
        clock().advance(1000ms);
        EXPECT_EQ(ended(frame), c.got) << c.frameBytes;
        EXPECT_EQ(status, UsbStatus::timeout) << c.frameBytes;
        EXPECT_EQ(clock().now() - start, 1000ms);
        EXPECT_TRUE(nothingInFlight());
        size_t cancelled = 0;
        for (const FakeUsbEvent& event : pieceEvents()) {
            cancelled += event.cancelled ? 1 : 0;
        }
        EXPECT_EQ(cancelled, 3 - c.frameBytes / kMiB) << c.frameBytes;

        DebugCapture log;
        fx3.releaseAsyncXfer();
        EXPECT_FALSE(fx3.xfers);
        EXPECT_THAT(log.lines(), ElementsAre("[releaseAsyncXfer]: free transfer!\n"));
        fx3.SendCMD(0xAA);
    }
}

// A stop request ends the wait within one slice; a stop before the call waits for
// nothing.
TEST_F(CameraFX3AsyncTest, StopRequestEndsTheWaitWithinASlice) {
    prepare(2 * kMiB);
    camera.setFrameInterval(10s);
    camera.queueFrames({FakeZlkFrameScript::late(0ms)});
    camera.setFrameBytes(kMiB);
    startStream();
    const int others = clock().sleeperCount();
    const Clock::TimePoint start = clock().now();
    auto frame = readFrame(5000, 100);
    EXPECT_TRUE(clock().waitForSleepers(others + 1));
    running = false;
    clock().advance(100ms);
    EXPECT_EQ(ended(frame), uint32_t{kMiB});
    EXPECT_EQ(status, UsbStatus::ok);  // a stop is no failure
    EXPECT_EQ(clock().now() - start, 100ms);
    EXPECT_TRUE(nothingInFlight());

    auto stopped = readFrame(5000, 100);
    EXPECT_EQ(ended(stopped), 0u);
    EXPECT_TRUE(nothingInFlight());
}

// Pieces that never end after their cancel (the system keeps them) cannot read
// the next frame: that frame fails, rather than reading as an empty one.
TEST_F(CameraFX3AsyncTest, PiecesThatWillNotStopFailTheNextFrame) {
    prepare(2 * kMiB);
    camera.setFrameInterval(std::chrono::hours(1));
    startStream();
    camera.device().setCancelsStick(true);
    const int others = clock().sleeperCount();
    auto first = readFrame(1000, 100);
    EXPECT_EQ(stepUntilDone(first, others), 0u);
    EXPECT_EQ(status, UsbStatus::timeout);
    EXPECT_FALSE(nothingInFlight());

    auto second = readFrame(1000, 100);
    EXPECT_EQ(stepUntilDone(second, others), 0u);
    EXPECT_EQ(status, UsbStatus::error);
    // Nor can the pieces move to another buffer while they are stuck.
    std::vector<uint8_t> other(buffer.size());
    uint32_t got = 99;
    status = UsbStatus::ok;
    auto third = std::async(std::launch::async, [&] {
        EXPECT_TRUE(fx3.startAsyncXfer(1000, 100, &got, &running, other.data(), &status));
        return got;
    });
    EXPECT_EQ(stepUntilDone(third, others), 0u);
    EXPECT_EQ(status, UsbStatus::error);
    camera.device().setCancelsStick(false);
}

// Pieces that cannot be submitted are logged once and never waited for.
TEST_F(CameraFX3AsyncTest, FailedSubmitIsLoggedOnceAndNotWaitedFor) {
    prepare(3'000'000);
    camera.device().unplug();
    DebugCapture log;
    auto frame = readFrame(1000, 100);
    EXPECT_EQ(ended(frame), 0u);
    EXPECT_EQ(status, UsbStatus::gone);
    EXPECT_THAT(log.lines(), ElementsAre(testing::StartsWith("[startAsyncXfer]: submit Xfer 0")));
}

// A camera unplugged while a piece is in flight ends the frame as gone.
TEST_F(CameraFX3AsyncTest, UnplugUnderAPieceEndsTheFrameAsGone) {
    prepare(2 * kMiB);
    camera.setFrameInterval(10s);
    startStream();
    const int others = clock().sleeperCount();
    auto frame = readFrame(5000, 100);
    EXPECT_TRUE(clock().waitForSleepers(others + 1));
    camera.device().unplug();
    clock().advance(100ms);
    EXPECT_EQ(ended(frame), 0u);
    EXPECT_EQ(status, UsbStatus::gone);
}

// A frame far above the kernel's limit for pending transfers streams through a
// window of at most 16 MiB in flight.
TEST_F(CameraFX3AsyncTest, LargeFrameStreamsThroughTheWindow) {
    const size_t bytes = size_t{7376} * 4928 * 2;
    prepare(bytes);
    startStream();
    uint32_t got = 0;
    EXPECT_TRUE(fx3.startAsyncXfer(2000, 200, &got, &running));
    EXPECT_EQ(got, bytes);
    EXPECT_TRUE(buffer == camera.frame(1, bytes));
    EXPECT_EQ(camera.device().mostPendingPieceBytes(), CCameraFX3::kAsyncWindowBytes);
}

// Two cameras streaming at once on threads of their own each get their own
// frames, whole.
TEST_F(CameraFX3AsyncTest, TwoCamerasNeverSeeEachOthersPieces) {
    FakeZlkCamera other(usb, 0x120A, FakeZlkFrameFormat::usb3Counter);
    other.setPattern([](uint32_t number, std::span<uint8_t> bytes) {
        std::fill(bytes.begin(), bytes.end(), static_cast<uint8_t>(0xA0 + number));
    });
    CCameraFX3 otherFx3;
    connect(otherFx3, other);
    const size_t bytes = 3 * kMiB + 100;
    const auto stream = [&](CCameraFX3& transport, FakeZlkCamera& device) {
        std::vector<uint8_t> frame(bytes);
        EXPECT_TRUE(
            transport.initAsyncXfer(static_cast<int32_t>(bytes), 4, kMiB, 0x81, frame.data()));
        device.setFrameBytes(bytes);
        transport.SendCMD(0xA9);
        int good = 0;
        for (uint32_t number = 1; number <= 5; ++number) {
            uint32_t got = 0;
            transport.startAsyncXfer(2000, 200, &got, &running);
            good += got == bytes && frame == device.frame(number, bytes) ? 1 : 0;
        }
        transport.releaseAsyncXfer();
        return good;
    };
    auto first = std::async(std::launch::async, stream, std::ref(fx3), std::ref(camera));
    auto second = std::async(std::launch::async, stream, std::ref(otherFx3), std::ref(other));
    EXPECT_EQ(valueOf(first, [&] { clock().advance(1h); }), 5);
    EXPECT_EQ(valueOf(second, [&] { clock().advance(1h); }), 5);
}

}  // namespace
