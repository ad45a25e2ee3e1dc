// The tests' own waits for the background queue: a block that does not end
// fails the test at the limit with a message; a block asleep on the manual clock
// is then released, and one that nothing ends stops the test program instead of
// hanging it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>

#include "support/Dispatch.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/RunQueues.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;

namespace {

// A background block asleep for an hour on the test clock, which nothing moves on.
void sleepOnTheClock(TestEnvironment& environment, std::atomic<bool>& woke) {
    runInBackground([&] {
        environment.clock().sleepFor(1h);
        woke = true;
    });
    ASSERT_TRUE(environment.clock().waitForSleepers(1));
}

TEST(TestWaits, ADrainFailsAtItsLimitAndMovesTheClockOnUntilTheBlockEnds) {
    TestEnvironment environment;
    std::atomic<bool> woke = false;
    sleepOnTheClock(environment, woke);
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(environment.drainBackground(10ms)),
                            "the background queue did not settle");
    EXPECT_TRUE(woke);
    EXPECT_TRUE(drainBackgroundQueueWithin(0ms));
}

TEST(TestWaits, SettlingTheQueuesFailsOnABlockAsleepOnTheClock) {
    TestEnvironment environment;
    std::atomic<bool> woke = false;
    sleepOnTheClock(environment, woke);
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(settleQueues(environment.loop(), 10ms)),
                            "the background queue did not settle");
    EXPECT_FALSE(woke);
    environment.clock().advance(1h);
    EXPECT_TRUE(environment.drainBackground());
    EXPECT_TRUE(woke);
}

// Work that hands itself between the queues for good never lets them settle.
TEST(TestWaits, SettlingTheQueuesFailsOnWorkThatNeverStops) {
    TestEnvironment environment;
    std::atomic<bool> going = true;
    std::function<void()> again;
    again = [&] {
        if (going) {
            runInBackground([&] { runOnMainQueue(again); });
        }
    };
    runOnMainQueue(again);
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(settleQueues(environment.loop(), 10ms)), "did not settle");
    going = false;
    EXPECT_TRUE(settleQueues(environment.loop()));
}

// A sleep on the stepping clock counts as asleep as soon as the clock has its
// deadline, a moment before the thread waits on the manual clock: a test that moves
// the clock on the moment it sees the sleep still ends it. Each round moves the
// clock on at once, so that some rounds fall into that moment.
TEST(TestWaits, ASleepSeenOnTheSteppingClockEndsOnceTheClockReachesItsDeadline) {
    TestEnvironment environment;
    const auto clock = installSteppingClock(environment.clock());
    for (int round = 0; round < 5000 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        const auto due = clock->now() + 1s;
        TestThread sleeper([&clock] { clock->sleepFor(1s); });
        // Seen the moment it is counted.
        const auto giveUp = std::chrono::steady_clock::now() + kEventuallyLimit;
        while (clock->sleepersDueAt(due) == 0 && std::chrono::steady_clock::now() < giveUp) {
        }
        ASSERT_EQ(clock->sleepersDueAt(due), 1);
        environment.clock().advance(1s);
        sleeper.join("a sleep seen on the stepping clock did not end at its deadline",
                     [&environment] { environment.clock().advance(1h); });
    }
}

TEST(TestWaitsDeathTest, ABlockThatNothingEndsStopsTheProgramWithTheFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestEnvironment environment;
            std::promise<void> never;
            runInBackground([ended = never.get_future().share()] { ended.wait(); });
            environment.drainBackground(10ms, 10ms);
        },
        testing::ExitedWithCode(EXIT_FAILURE), "the background queue did not settle");
}

// Work that its release ends is released before the wait gives up on it, even
// when the release limit has passed before the waiting thread runs again (a busy
// machine): the test fails at the first limit, and the program goes on.
TEST(TestWaits, WorkIsReleasedOnceBeforeItsReleaseLimitCanStopTheProgram) {
    bool released = false;
    bool result = true;
    EXPECT_NONFATAL_FAILURE(
        result = endsOrRelease([&released](std::chrono::milliseconds) { return released; },
                               [&released] { released = true; }, "the work did not end", 0ms, 0ms),
        "the work did not end");
    EXPECT_FALSE(result);
    EXPECT_TRUE(released);
}

}  // namespace
