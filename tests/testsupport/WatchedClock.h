#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "support/Clock.h"

// A clock over a manual clock that knows until when each thread sleeps, so that
// a test can move the time only while one watched thread (a worker whose count of
// waits the test checks) is asleep short of its deadline, and never past that
// deadline. The worker then sees each of its deadlines exactly, however slowly
// it is scheduled: what happens before a given time no longer depends on the
// machine's speed.
//
// Sleeps end at their deadline on the manual clock, when their stop is requested,
// or when advanceWatched reaches them. Time moved on the manual clock directly
// still ends sleeps, but without that guarantee. Thread-safe.
class WatchedClock final : public Clock {
  public:
    explicit WatchedClock(ManualClock& manual) : manual_(manual) {}

    TimePoint now() const override { return manual_.now(); }
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;

    // The thread whose sleeps advanceWatched waits for (the last one named).
    void watch(std::thread::id thread);

    // Waits (real time, at most `timeout`) until the watched thread sleeps short
    // of its deadline; then moves the time on by `step`, or to that deadline if it
    // comes sooner, and returns true.
    bool advanceWatched(Duration step,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(1));

  private:
    struct Sleeper {
        TimePoint deadline;
        std::stop_source wake;
    };

    // With the lock held.
    bool watchedAsleep() const;

    ManualClock& manual_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::thread::id, Sleeper> sleepers_;
    std::optional<std::thread::id> watched_;
};
