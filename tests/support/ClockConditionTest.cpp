#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "support/Clock.h"
#include "support/ClockCondition.h"
#include "tests/testsupport/Eventually.h"

using namespace std::chrono_literals;

namespace {

// A manual clock that another thread moves on right after the waiter read
// the time, before it began to sleep.
class MovedOnClock final : public Clock {
  public:
    explicit MovedOnClock(ManualClock& manual) : manual_(manual) {}
    TimePoint now() const override {
        const TimePoint read = manual_.now();
        if (!moved_) {
            moved_ = true;
            manual_.advance(60s);
        }
        return read;
    }
    bool sleepFor(Duration duration, std::stop_token stop) override {
        return manual_.sleepFor(duration, std::move(stop));
    }
    bool sleepUntil(TimePoint deadline, std::stop_token stop) override {
        return manual_.sleepUntil(deadline, std::move(stop));
    }

  private:
    ManualClock& manual_;
    mutable bool moved_ = false;
};

}  // namespace

TEST(ClockCondition, ATimedWaitEndsAtItsDeadlineWhenTheClockMovedOnBeforeItSlept) {
    ManualClock manual;
    MovedOnClock clock(manual);
    std::mutex mutex;
    ClockCondition condition;
    const Clock::TimePoint deadline = manual.now() + 60s;
    auto waited = std::async(std::launch::async, [&] {
        std::unique_lock lock(mutex);
        return condition.waitUntil(lock, clock, deadline, [] { return false; });
    });
    // Past the limit the clock moves on, so that the test fails instead of hanging.
    EXPECT_FALSE(valueOf(
        waited, [&] { manual.advance(3600s); }, "the wait slept past its deadline"));

    // A sleep to a time already passed returns at once; one to a later time
    // ends when the clock gets there.
    EXPECT_TRUE(manual.sleepUntil(manual.now() - 1s));
    auto later = std::async(std::launch::async, [&] { return manual.sleepUntil(deadline + 60s); });
    // Not an assertion: the sleep under way must still be ended below.
    EXPECT_TRUE(manual.waitForSleepers(1));
    manual.advance(60s);
    EXPECT_TRUE(valueOf(
        later, [&] { manual.advance(3600s); }, "the sleep did not end when the clock got there"));
}
