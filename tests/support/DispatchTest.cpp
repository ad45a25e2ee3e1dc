#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/BackgroundQueue.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "support/SerialBackgroundQueue.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;

TEST(RunLoop, RunsBlocksByDueTimeThenPostingOrder) {
    TestEnvironment environment;
    std::vector<int> order;
    runOnMainQueueAfter([&] { order.push_back(3); }, 2.0);
    runOnMainQueueAfter([&] { order.push_back(1); }, 0);
    runOnMainQueueAfter([&] { order.push_back(2); }, 0);
    runOnMainQueueAfter([&] { order.push_back(4); }, 10.0);

    environment.loop().runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    environment.loop().runFor(std::chrono::seconds(3));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // A ten-second period passes without waiting for it in real time.
    const auto before = std::chrono::steady_clock::now();
    environment.loop().runFor(std::chrono::seconds(10));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

TEST(RunLoop, BlocksPostedByBlocksRunInTurn) {
    TestEnvironment environment;
    std::vector<int> order;
    runOnMainQueue([&] {
        order.push_back(1);
        runOnMainQueue([&] { order.push_back(3); });
    });
    runOnMainQueue([&] { order.push_back(2); });
    environment.loop().runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Work that posts itself for the same instant again and again keeps the manual
// clock there: a run with a limit gives up on it instead of running for ever.
TEST(RunLoop, ARunWithALimitStopsAtWorkThatNeverLetsTheClockMove) {
    TestEnvironment environment;
    const Clock::TimePoint start = environment.clock().now();
    int ran = 0;
    std::function<void()> again = [&] {
        ++ran;
        runOnMainQueue(again);
    };
    runOnMainQueue(again);
    EXPECT_FALSE(environment.loop().runFor(1s, 1000));
    EXPECT_EQ(ran, 1000);
    EXPECT_EQ(environment.clock().now(), start);
    // What is left can be dropped, so that nothing runs it for ever.
    EXPECT_EQ(environment.loop().discardPending(), 1u);
    EXPECT_EQ(environment.loop().pendingCount(), 0u);
    environment.loop().runPending();
    EXPECT_EQ(ran, 1000);

    // Within the limit, the run goes on to its end, later blocks included.
    ran = 0;
    runOnMainQueueAfter([&] { ++ran; }, 0.5);
    runOnMainQueueAfter([&] { ++ran; }, 2.0);
    EXPECT_TRUE(environment.loop().runFor(1s, 1));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(environment.clock().now(), start + 1s);
    // The limit counts the blocks of the whole run, whenever they are due.
    runOnMainQueueAfter([&] { ++ran; }, 0.5);
    EXPECT_FALSE(environment.loop().runFor(2s, 1));
    EXPECT_EQ(ran, 2);
}

TEST(RunLoop, OddDelaysAreClamped) {
    TestEnvironment environment;
    int ran = 0;
    runOnMainQueueAfter([&] { ++ran; }, -5);
    runOnMainQueueAfter([&] { ++ran; }, std::nan(""));
    runOnMainQueueAfter([&] { ++ran; }, std::numeric_limits<double>::infinity());
    environment.loop().runPending();
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(environment.loop().pendingCount(), 1u);
}

TEST(RunLoop, DelayIsTruncatedToWholeNanoseconds) {
    EXPECT_EQ(secondsToDuration(1.5), std::chrono::nanoseconds(1'500'000'000));
    EXPECT_EQ(secondsToDuration(1e-10), std::chrono::nanoseconds(0));
    EXPECT_EQ(secondsToDuration(1e300), Clock::Duration::max());
}

TEST(RunLoop, DueTimesHoldAtTheEndOfTheClocksRange) {
    using std::chrono::hours;
    const Clock::TimePoint now{hours(2)};
    const Clock::TimePoint last = Clock::TimePoint::max();
    struct Case {
        Clock::Duration delay;
        Clock::TimePoint due;
    };
    const Case cases[] = {
        {hours(1), now + hours(1)},
        {-hours(1), now},
        {Clock::Duration::max(), last},
        {Clock::Duration::max() - hours(1), last},
        {last - now, last},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dueTime(now, c.delay), c.due) << c.delay.count();
    }
}

TEST(RunLoop, WorkerThreadHandsResultToMainQueue) {
    TestEnvironment environment;
    std::thread::id ranOn;
    TestThread([] { runOnMainQueue([] {}); }).join("the worker did not return");
    runOnMainQueue([&] { ranOn = std::this_thread::get_id(); });
    ASSERT_TRUE(environment.loop().runUntil([&] { return ranOn != std::thread::id(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(BackgroundQueue, RunsBlocksConcurrentlyAndDrains) {
    // Every block waits until all of them run at once, however late their
    // workers start; a queue that ran fewer at a time would leave them waiting
    // until the safety limit, and the peak would show it.
    constexpr int blocks = 4;
    BackgroundQueue queue(blocks);
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int peak = 0;
    int done = 0;
    bool gaveUp = false;  // after one wait ran out, the others do not wait
    for (int index = 0; index < blocks; ++index) {
        queue.post([&] {
            std::unique_lock lock(mutex);
            peak = std::max(peak, ++running);
            changed.notify_all();
            if (!changed.wait_for(lock, 30s, [&] { return peak == blocks || gaveUp; })) {
                gaveUp = true;
            }
            --running;
            ++done;
        });
    }
    ASSERT_TRUE(queue.drain(kEventuallyLimit));
    EXPECT_EQ(done, blocks);
    EXPECT_EQ(peak, blocks);
}

TEST(BackgroundQueue, DrainWaitsForBlocksQueuedByBlocks) {
    BackgroundQueue queue(2);
    std::atomic<int> done{0};
    queue.post([&] {
        queue.post([&] { ++done; });
        ++done;
    });
    ASSERT_TRUE(queue.drain(kEventuallyLimit));
    EXPECT_EQ(done.load(), 2);
}

// A drain with a limit gives up while a block still runs, and not before its
// limit; once the block ends it finds the queue idle.
TEST(BackgroundQueue, ADrainWithALimitGivesUpWhileABlockRuns) {
    BackgroundQueue queue(1);
    std::promise<void> release;
    queue.post([ended = release.get_future().share()] { ended.wait(); });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.drain(20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
    release.set_value();
    EXPECT_TRUE(queue.drain(kEventuallyLimit));
}

TEST(BackgroundQueue, RunInBackgroundUsesTheSharedQueue) {
    std::atomic<bool> ran{false};
    runInBackground([&] { ran = true; });
    ASSERT_TRUE(drainBackgroundQueueWithin(kEventuallyLimit));
    EXPECT_TRUE(ran.load());
}

TEST(ManualClock, SleepersWakeWhenTimeIsReachedOrStopIsRequested) {
    ManualClock clock;
    std::atomic<bool> woke{false};
    // Stoppable, so that a failed step cannot leave the join waiting for ever.
    TestThread sleeper([&](std::stop_token stop) {
        EXPECT_TRUE(clock.sleepFor(std::chrono::seconds(1), stop));
        woke = true;
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(std::chrono::milliseconds(999));
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(woke.load());
    clock.advance(std::chrono::milliseconds(1));
    sleeper.join("the sleeper did not wake at its time", [&] { sleeper.requestStop(); });
    EXPECT_TRUE(woke.load());

    TestThread stopped(
        [&](std::stop_token stop) { EXPECT_FALSE(clock.sleepFor(std::chrono::hours(1), stop)); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    stopped.requestStop();
    stopped.join("the sleep went on after the stop");
}

TEST(SystemClock, StopTokenEndsASleepEarly) {
    SystemClock clock;
    const auto before = std::chrono::steady_clock::now();
    TestThread sleeper(
        [&](std::stop_token stop) { EXPECT_FALSE(clock.sleepFor(std::chrono::hours(1), stop)); });
    std::this_thread::sleep_for(20ms);
    sleeper.requestStop();
    sleeper.join("the sleep went on after the stop");
    // Far less than the hour asked for, however busy the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 60s);
}

TEST(SerialBackgroundQueue, RunsItsBlocksOneAtATimeInOrder) {
    const LogCapture log;
    SerialBackgroundQueue queue;
    std::mutex mutex;
    std::vector<int> order;
    int running = 0;
    int mostAtOnce = 0;
    for (int index = 0; index < 50; ++index) {
        queue.post([&, index] {
            {
                std::lock_guard lock(mutex);
                mostAtOnce = std::max(mostAtOnce, ++running);
            }
            // Other background work goes on meanwhile.
            runInBackground([] {});
            std::this_thread::yield();
            std::lock_guard lock(mutex);
            order.push_back(index);
            --running;
        });
    }
    queue.post([] { throw std::runtime_error("a failed block"); });
    queue.post([&] {
        std::lock_guard lock(mutex);
        order.push_back(50);
    });
    ASSERT_TRUE(drainBackgroundQueueWithin(kEventuallyLimit));
    std::vector<int> expected(51);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_TRUE(log.contains("Background block failed: a failed block"));
}
