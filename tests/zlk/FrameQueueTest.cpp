#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"
#include "tests/testsupport/WatchedClock.h"
#include "tests/zlk/DebugCapture.h"
#include "zlk/FrameQueue.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kSlot = 64;

std::vector<uint8_t> filled(uint8_t value, size_t size = kSlot) {
    return std::vector<uint8_t>(size, value);
}

// Copies like memcpy, counts the copies, and holds a copy in the middle while
// told to, so that a test can act while the insertion thread copies.
class TestCopier {
  public:
    CFrameQueue::FrameCopier copier() {
        return [this](uint8_t* slot, const uint8_t* frame, size_t length) {
            std::unique_lock lock(mutex_);
            ++started_;
            changed_.notify_all();
            if (!changed_.wait_for(lock, 60s, [&] { return !holding_; })) {
                ADD_FAILURE() << "a copy was held and never released";
                holding_ = false;
            }
            std::memcpy(slot, frame, length);
            ++done_;
            changed_.notify_all();
        };
    }

    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }

    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }

    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

    bool waitForStarted(int count) {
        return waitFor([&] { return started_ >= count; });
    }
    bool waitForDone(int count) {
        return waitFor([&] { return done_ >= count; });
    }

  private:
    template <class Ready>
    bool waitFor(Ready ready) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, ready);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    int started_ = 0;
    int done_ = 0;
};

class FrameQueueTest : public testing::Test {
  protected:
    // A failed test must not leave the insertion thread stuck in a copy.
    ~FrameQueueTest() override { copier.release(); }

    // Offers the frame and waits until it is ready to read. The insertion thread
    // may still be finishing the previous frame's copy: the offer is repeated.
    void insertCopied(const std::vector<uint8_t>& frame) {
        const int32_t ready = queue.ReadyCount();
        ASSERT_TRUE(withinAMinute(
            [&] { return queue.InsertBuff(frame.data(), static_cast<int32_t>(frame.size())); }));
        ASSERT_TRUE(copier.waitForDone(++copies));
        ASSERT_TRUE(waitUntilReady(ready + 1));
    }

    // A capture thread that fills transfer buffers with frames 1 to `frames` (every
    // byte the frame's number) and offers each until the queue takes it. Stopped
    // when a failed check ends the test early.
    TestThread streamFrames(int frames) {
        return TestThread([this, frames](const std::stop_token& stop) {
            for (int number = 1; number <= frames && !stop.stop_requested();) {
                uint8_t* const buffer = queue.XferBuff();
                std::memset(buffer, number, kSlot);
                if (queue.InsertBuff(buffer, kSlot)) {
                    ++number;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }

    // The count goes up just after a copy ends.
    bool waitUntilReady(int32_t count) {
        return withinAMinute([&] { return queue.ReadyCount() >= count; });
    }

    template <class Done>
    static bool withinAMinute(Done done) {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    std::vector<uint8_t> read(int32_t waitMs = 0) {
        std::vector<uint8_t> out(kSlot);
        return queue.ReadBuff(out.data(), kSlot, waitMs) ? out : std::vector<uint8_t>{};
    }

    TestEnvironment environment;
    TestCopier copier;
    CFrameQueue queue{kSlot, copier.copier()};
    int copies = 0;
};

TEST_F(FrameQueueTest, KeepsTwoFramesInOrderAndRefusesAThird) {
    queue.StartInstBufThr();
    const auto first = filled(1), second = filled(2), third = filled(3);
    insertCopied(first);
    insertCopied(second);

    EXPECT_FALSE(queue.InsertBuff(third.data(), kSlot));
    EXPECT_EQ(read(), first);
    EXPECT_EQ(read(), second);
    EXPECT_EQ(read(), std::vector<uint8_t>{});
    insertCopied(third);
    EXPECT_EQ(read(), third);
}

// An offer never replaces one that waits for its copy or is being copied.
TEST_F(FrameQueueTest, RefusesAnOfferWhileAnotherIsPendingOrBeingCopied) {
    const auto first = filled(1), second = filled(2);
    ASSERT_TRUE(queue.InsertBuff(first.data(), kSlot));
    EXPECT_FALSE(queue.InsertBuff(second.data(), kSlot));

    copier.hold();
    queue.StartInstBufThr();
    ASSERT_TRUE(copier.waitForStarted(1));
    EXPECT_FALSE(queue.InsertBuff(second.data(), kSlot));
    copier.release();
    ASSERT_TRUE(copier.waitForDone(++copies));
    ASSERT_TRUE(waitUntilReady(1));

    insertCopied(second);
    EXPECT_EQ(read(), first);
    EXPECT_EQ(read(), second);
}

// The capture thread reads the next frame into the other transfer buffer, so
// the frame on offer stays whole until it is copied.
TEST_F(FrameQueueTest, TransferBufferIsNeverTheOneOnOffer) {
    uint8_t* const offered = queue.XferBuff();
    std::memset(offered, 7, kSlot);
    ASSERT_TRUE(queue.InsertBuff(offered, kSlot));

    uint8_t* const next = queue.XferBuff();
    EXPECT_NE(next, offered);
    std::memset(next, 8, kSlot);
    queue.StartInstBufThr();
    ASSERT_TRUE(waitUntilReady(1));
    EXPECT_EQ(read(), filled(7));
}

// A frame offered in a transfer buffer is taken in without a copy, and the
// buffer the queue hands out next never holds a ready frame: filling it leaves
// both ready frames whole. Frames in the caller's buffers are still copied.
TEST_F(FrameQueueTest, TransferBuffersAreTakenInWithoutACopy) {
    queue.StartInstBufThr();
    const auto offerInTransferBuffer = [&](uint8_t value) {
        uint8_t* const buffer = queue.XferBuff();
        std::memset(buffer, value, kSlot);
        const int32_t ready = queue.ReadyCount();
        ASSERT_TRUE(withinAMinute([&] { return queue.InsertBuff(buffer, kSlot); }));
        ASSERT_TRUE(waitUntilReady(ready + 1));
    };
    for (uint8_t round = 0; round < 4; ++round) {
        const uint8_t first = 10 * round + 1, second = 10 * round + 2;
        offerInTransferBuffer(first);
        if (round % 2 == 0) {
            offerInTransferBuffer(second);
        } else {
            insertCopied(filled(second));
        }
        std::memset(queue.XferBuff(), 0xEE, kSlot);
        EXPECT_EQ(read(), filled(first)) << int(round);
        EXPECT_EQ(read(), filled(second)) << int(round);
    }
    EXPECT_EQ(copier.started(), copies);
}

// A capture thread fills transfer buffers and offers them as fast as the queue
// takes them while a reader reads on another thread: every accepted frame
// arrives whole and in order.
TEST_F(FrameQueueTest, StreamedFramesArriveWholeAndInOrder) {
    constexpr int kFrames = 200;
    queue.StartInstBufThr();
    TestThread capture = streamFrames(kFrames);
    TestThread reader([&] {
        for (int number = 1; number <= kFrames; ++number) {
            ASSERT_EQ(read(-1), filled(static_cast<uint8_t>(number))) << number;
        }
    });
    reader.join("a frame never came", [&] { queue.CloseReaders(); });
    capture.requestStop();
    capture.join("the capture thread did not stop");
}

// A reader that takes frames by trading buffers and writes over each frame it
// gets (as image processing does in place) while the capture thread streams
// transfer buffers: every frame arrives whole and in order, so no buffer is ever
// both the reader's and the queue's.
TEST_F(FrameQueueTest, SwappedFramesArriveWholeAndTheirBuffersServeAgain) {
    constexpr int kFrames = 200;
    queue.StartInstBufThr();
    TestThread capture = streamFrames(kFrames);
    TestThread reader([&] {
        auto buffer = std::make_shared<uint8_t[]>(kSlot);
        for (int number = 1; number <= kFrames; ++number) {
            ASSERT_TRUE(queue.SwapBuff(buffer, kSlot, -1)) << number;
            ASSERT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + kSlot),
                      filled(static_cast<uint8_t>(number)));
            std::memset(buffer.get(), 0xEE, kSlot);
        }
    });
    reader.join("a frame never came", [&] { queue.CloseReaders(); });
    capture.requestStop();
    capture.join("the capture thread did not stop");
}

// A refused trade leaves the caller's buffer in the caller's hands.
TEST_F(FrameQueueTest, SwapRefusesShortOrNullBuffersAndTimesOut) {
    queue.StartInstBufThr();
    auto buffer = std::make_shared<uint8_t[]>(kSlot);
    const uint8_t* const mine = buffer.get();
    EXPECT_FALSE(queue.SwapBuff(buffer, kSlot, 0));
    insertCopied(filled(5));
    EXPECT_FALSE(queue.SwapBuff(buffer, kSlot - 1, 0));
    EXPECT_EQ(buffer.get(), mine);
    std::shared_ptr<uint8_t[]> none;
    EXPECT_FALSE(queue.SwapBuff(none, kSlot, 0));
    EXPECT_EQ(read(), filled(5));
}

// A buffer handed out by a trade is the caller's alone: the slot it came from
// takes the caller's buffer, so later frames land in the queue's memory, never
// in the caller's (which may be gone by then).
TEST_F(FrameQueueTest, ABufferHandedOutIsNeverWrittenAgain) {
    queue.StartInstBufThr();
    insertCopied(filled(1));
    insertCopied(filled(2));
    auto buffer = std::make_shared<uint8_t[]>(kSlot);
    const uint8_t* const given = buffer.get();
    ASSERT_TRUE(queue.SwapBuff(buffer, kSlot, 0));
    ASSERT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + kSlot), filled(1));
    EXPECT_EQ(queue.KeeperOf(buffer.get()), nullptr);
    EXPECT_EQ(queue.KeeperOf(given).get(), given);
    std::memset(buffer.get(), 0xEE, kSlot);
    EXPECT_EQ(read(), filled(2));
    // The next frame goes to the slot the first frame left.
    insertCopied(filled(3));
    insertCopied(filled(4));
    EXPECT_EQ(std::vector<uint8_t>(buffer.get(), buffer.get() + kSlot), filled(0xEE));
    EXPECT_EQ(read(), filled(3));
    EXPECT_EQ(read(), filled(4));
}

TEST_F(FrameQueueTest, RefusesNullBuffersAndLengthsOutsideTheSlot) {
    queue.StartInstBufThr();
    std::vector<uint8_t> buffer(kSlot + 1);
    EXPECT_FALSE(queue.InsertBuff(nullptr, 1));
    EXPECT_FALSE(queue.InsertBuff(buffer.data(), kSlot + 1));
    EXPECT_FALSE(queue.InsertBuff(buffer.data(), -1));
    insertCopied(filled(5));
    EXPECT_FALSE(queue.ReadBuff(nullptr, kSlot, 0));
    EXPECT_FALSE(queue.ReadBuff(buffer.data(), kSlot + 1, 0));
    EXPECT_FALSE(queue.ReadBuff(buffer.data(), -1, 0));
    EXPECT_EQ(read(), filled(5));
}

// Waits run on the clock: 0 looks once, -1 waits for the next frame, and a limit
// holds however often the reader is woken.
TEST_F(FrameQueueTest, ReadWaitsOnTheClock) {
    queue.StartInstBufThr();
    EXPECT_EQ(read(0), std::vector<uint8_t>{});

    // A wait without limit is no sleeper of the manual clock: the watched clock
    // tells when the reader waits.
    const auto watched = std::make_shared<WatchedClock>(environment.clock());
    setCurrentClock(watched);
    std::promise<std::vector<uint8_t>> foreverRead;
    std::future<std::vector<uint8_t>> foreverReadEnd = foreverRead.get_future();
    std::thread forever([&] { foreverRead.set_value(read(-1)); });
    watched->watch(forever.get_id());
    EXPECT_TRUE(watched->advanceWatched(Clock::Duration::zero(), 60s));
    const auto frame = filled(4);
    EXPECT_TRUE(queue.InsertBuff(frame.data(), kSlot));
    if (foreverReadEnd.wait_for(kEventuallyLimit) != std::future_status::ready) {
        stopHungTestProgram("a read without limit did not end with the next frame");
    }
    forever.join();
    EXPECT_EQ(foreverReadEnd.get(), frame);

    auto limited = std::async(std::launch::async, [&] { return read(500); });
    EXPECT_TRUE(environment.clock().waitForSleepers(1));
    environment.clock().advance(499ms);
    EXPECT_TRUE(environment.clock().waitForSleepers(1));
    EXPECT_NE(limited.wait_for(0s), std::future_status::ready);
    environment.clock().advance(1ms);
    EXPECT_EQ(valueOf(limited, [&] { environment.clock().advance(1h); }), std::vector<uint8_t>{});
}

TEST_F(FrameQueueTest, HeadCheckLeavesTheFrameInTheQueue) {
    queue.StartInstBufThr();
    auto frame = filled(9);
    const uint8_t marker[] = {0x11, 0xAA, 0x00, 0xBB};
    std::copy(std::begin(marker), std::end(marker), frame.begin());
    insertCopied(frame);

    EXPECT_TRUE(queue.IsBuffHeadCorrect(0xBB00AA11, 0));
    EXPECT_FALSE(queue.IsBuffHeadCorrect(0x11AA00BB, 0));
    EXPECT_EQ(read(), frame);
}

// The head check waits to the start of the second waitMs / 1000 + 1 seconds on.
TEST_F(FrameQueueTest, HeadCheckTimesOutAtAWholeSecond) {
    DebugCapture log;
    queue.StartInstBufThr();
    environment.clock().advance(700ms);
    auto check = std::async(std::launch::async, [&] { return queue.IsBuffHeadCorrect(1, 1500); });
    EXPECT_TRUE(environment.clock().waitForSleepers(1));
    environment.clock().advance(1299ms);
    EXPECT_TRUE(environment.clock().waitForSleepers(1));
    EXPECT_NE(check.wait_for(0s), std::future_status::ready);
    environment.clock().advance(1ms);

    EXPECT_FALSE(valueOf(check, [&] { environment.clock().advance(1h); }));
    EXPECT_THAT(log.lines(), testing::Contains("[IsBuffHeadCorrect]: [IsBuffHeadCorrect] Read "
                                               "time out wait 1500ms\n"));
}

TEST_F(FrameQueueTest, ResetForgetsReadyFrames) {
    queue.StartInstBufThr();
    insertCopied(filled(1));
    queue.Reset();
    EXPECT_EQ(read(), std::vector<uint8_t>{});
    insertCopied(filled(2));
    EXPECT_EQ(read(), filled(2));
}

// A reset while a frame is being copied waits for the copy and forgets that
// frame too: the reader never gets it as if it were new.
TEST_F(FrameQueueTest, ResetDuringACopyWaitsForItAndDropsTheFrame) {
    queue.StartInstBufThr();
    const auto stale = filled(1);
    copier.hold();
    ASSERT_TRUE(queue.InsertBuff(stale.data(), kSlot));
    ASSERT_TRUE(copier.waitForStarted(1));
    auto reset = std::async(std::launch::async, [&] { queue.Reset(); });
    EXPECT_NE(reset.wait_for(50ms), std::future_status::ready);
    copier.release();
    valueOf(
        reset, [] {}, "the reset went on after the copy ended");

    EXPECT_EQ(read(), std::vector<uint8_t>{});
    ++copies;
    insertCopied(filled(2));
    EXPECT_EQ(read(), filled(2));
}

// The queues live on the heap, each with locks of their own addresses (see
// DebugCapture).
TEST(FrameQueue, StoppingLogsOnlyAThreadThatRuns) {
    DebugCapture log;
    std::make_unique<CFrameQueue>(16)->StopInstBufThr();
    EXPECT_TRUE(log.lines().empty());

    const auto running = std::make_unique<CFrameQueue>(16);
    running->StartInstBufThr();
    running->StopInstBufThr();
    running->StopInstBufThr();
    const std::vector<std::string> expected = {
        "[InsertBufThd]: InsertBufThr begin\n",
        "[StopInstBufThr]: >> wait InsertBufThr exit\n",
        "[StopInstBufThr]: StopInstBufThr 0\n",
        "[StopInstBufThr]: StopInstBufThr 1\n",
        "[InsertBufThd]: thread InsertBufThd Exit\n",
        "[StopInstBufThr]: << wait InsertBufThr exit\n",
    };
    std::vector<std::string> lines = log.lines();
    // The thread's first line may come after the stop began.
    ASSERT_EQ(lines.size(), expected.size());
    std::vector<std::string> sortedLines = lines, sortedExpected = expected;
    std::sort(sortedLines.begin(), sortedLines.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedLines, sortedExpected);
    EXPECT_EQ(lines.back(), expected.back());
}

}  // namespace
