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
#include "tests/testsupport/TestEnvironment.h"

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

TEST(TestWaitsDeathTest, ABlockThatNothingEndsStopsTheProgramWithTheFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestEnvironment environment;
            std::promise<void> never;
            runInBackground([ended = never.get_future().share()] { ended.wait(); });
            environment.drainBackground(10ms);
        },
        testing::ExitedWithCode(EXIT_FAILURE), "the background queue did not settle");
}

}  // namespace
