#include "tests/zlk/WatchedCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include "support/Clock.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;

// A camera thread that joins another one it started (the capture thread stopping
// the automatic thread) waits rather than runs: the time still reaches the
// joined thread's deadline, and stays there until the joiner has gone on to its
// own next sleep.
TEST(WatchedCaptureTest, JoiningACameraThreadLetsTheTimeReachItsSleep) {
    TestEnvironment environment;
    WatchedCapture capture(environment.clock());
    setCurrentClock(capture.clock());
    const Clock::TimePoint start = environment.clock().now();
    Clock::Duration joinedAt{};
    Clock::Duration endedAt{};
    std::atomic<bool> done{false};
    const CCameraBase::ThreadLauncher launch = capture.launcher();
    TestThread outer = capture.watchedThread([&] {
        std::thread inner = launch([] { currentClock()->sleepFor(50ms); });
        currentClock()->join(inner);
        joinedAt = currentClock()->now() - start;
        currentClock()->sleepFor(30ms);
        endedAt = currentClock()->now() - start;
        done = true;
    });
    capture.advanceUntil([&] { return done.load(); });
    // A stalled run fails above; the time moving on lets its threads end.
    outer.join("the threads did not end", [&] { environment.clock().advance(10ms); });
    EXPECT_EQ(joinedAt, 50ms);
    EXPECT_EQ(endedAt, 80ms);
}

// A watched thread held up anywhere but on the clock (a file write, a mutex, a
// future) holds the time, whatever state the scheduler shows for it; once it
// sleeps, the time moves to its deadline and no further.
TEST(WatchedCaptureTest, AThreadHeldUpOffTheClockHoldsTheTime) {
    TestEnvironment environment;
    WatchedCapture capture(environment.clock());
    setCurrentClock(capture.clock());
    const Clock::TimePoint start = environment.clock().now();
    std::promise<void> release;
    TestThread held = capture.watchedThread([ready = release.get_future().share()] {
        if (ready.wait_for(kEventuallyLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the held thread was never let go";
        }
        currentClock()->sleepFor(50ms);
    });
    EXPECT_FALSE(capture.clock()->advanceWatched(1h, 10ms));
    EXPECT_EQ(environment.clock().now(), start);
    release.set_value();
    EXPECT_TRUE(capture.clock()->advanceWatched(1h, 60s));
    EXPECT_EQ(environment.clock().now() - start, 50ms);
    held.join("the held thread did not end", [&] { environment.clock().advance(50ms); });
}

// A sleep counts as ended from the moment its stop is requested, before its
// thread runs again; and it ends at the deadline it was given, however far the
// time had moved since that deadline was worked out.
TEST(WatchedCaptureTest, SleepsEndAtTheirStopAndAtTheirFixedDeadline) {
    TestEnvironment environment;
    WatchedCapture capture(environment.clock());
    setCurrentClock(capture.clock());
    const Clock::TimePoint start = environment.clock().now();
    std::stop_source stop;
    std::promise<void> woken;
    TestThread waiter = capture.watchedThread([&, done = woken.get_future().share()] {
        currentClock()->sleepUntil(Clock::TimePoint::max(), stop.get_token());
        if (done.wait_for(kEventuallyLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the waiter was never let go";
        }
        // Worked out before the time moved on by 60 ms.
        currentClock()->sleepUntil(start + 100ms);
    });
    // Not assertions: the waiter is let go below whatever they find.
    EXPECT_TRUE(capture.clock()->quiet(60s));
    stop.request_stop();
    EXPECT_FALSE(capture.clock()->quiet(0ms)) << "a woken sleep still counts as waiting";
    environment.clock().advance(60ms);
    woken.set_value();
    EXPECT_TRUE(capture.clock()->advanceWatched(1h, 60s));
    EXPECT_EQ(environment.clock().now() - start, 100ms);
    waiter.join("the waiter did not end", [&] {
        stop.request_stop();
        environment.clock().advance(100ms);
    });
}
