#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

// The time source of everything that waits or ticks: worker threads sleep through
// it, the main-queue run loop schedules delayed blocks by it. The application uses
// the system's steady clock; tests install a ManualClock and advance it, so that
// one-second ticks and ten-second periods run without real waiting.
class Clock {
  public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Sleeps for the duration; returns false when the stop token asked to stop first.
    virtual bool sleepFor(Duration duration, std::stop_token stop = {}) = 0;
    // Sleeps until the clock reads `deadline`; returns false when the stop token
    // asked to stop first. A waiter that has worked out its deadline sleeps
    // through here, so that the time it took to get here does not lengthen the
    // wait. TimePoint::max() waits only for the stop, on any clock (a manual
    // clock does not count it among its sleepers).
    virtual bool sleepUntil(TimePoint deadline, std::stop_token stop = {});
    // Joins a joinable thread. A thread that waits for another to end waits
    // through here, so that a test's clock can tell it from one that runs.
    virtual void join(std::thread& thread) { thread.join(); }
};

class SystemClock final : public Clock {
  public:
    TimePoint now() const override;
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;
};

// A clock that only moves when a test advances it. Sleeping threads wake when the
// time they wait for is reached.
class ManualClock final : public Clock {
  public:
    TimePoint now() const override;
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;
    bool sleepUntil(TimePoint deadline, std::stop_token stop = {}) override;

    void advance(Duration duration);
    void advanceTo(TimePoint when);
    int sleeperCount() const;
    // Waits (in real time, at most the timeout) until at least `count` threads sleep.
    bool waitForSleepers(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    bool sleepLocked(std::unique_lock<std::mutex>& lock, TimePoint deadline, std::stop_token stop);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    TimePoint now_{};
    int sleepers_ = 0;
};

// The clock in use; the system clock unless a test installed another one.
std::shared_ptr<Clock> currentClock();
void setCurrentClock(std::shared_ptr<Clock> clock);

// Converts seconds to the clock's duration, truncating toward zero. Negative
// values and NaN give 0; infinity and values beyond the range give the maximum.
Clock::Duration secondsToDuration(double seconds);

// The due time of something that waits `delay` from `now`: held at the end of the
// clock's range instead of overflowing, so the longest delays never come due; a
// negative delay counts as none.
Clock::TimePoint dueTime(Clock::TimePoint now, Clock::Duration delay);
