#include "tests/zlk/WatchedCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/Clock.h"
#include "tests/testsupport/TestEnvironment.h"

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
    std::thread outer = launch([&] {
        std::thread inner = launch([] { currentClock()->sleepFor(50ms); });
        currentClock()->join(inner);
        joinedAt = currentClock()->now() - start;
        currentClock()->sleepFor(30ms);
        endedAt = currentClock()->now() - start;
        done = true;
    });
    capture.advanceUntil([&] { return done.load(); });
    // A stalled run fails above; this lets its threads end instead of hanging.
    while (!done) {
        environment.clock().advance(10ms);
        std::this_thread::yield();
    }
    outer.join();
    EXPECT_EQ(joinedAt, 50ms);
    EXPECT_EQ(endedAt, 80ms);
}
