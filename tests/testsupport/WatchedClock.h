#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>

#include "support/Clock.h"

// A clock over a manual clock that knows until when each thread sleeps, so that
// a test can move the time only while the watched threads (workers whose waits the
// test relies on) are all asleep short of their deadlines, and never past the
// first of those deadlines. The worker then sees each of its deadlines exactly, however slowly
// it is scheduled: what happens before a given time no longer depends on the
// machine's speed.
//
// A watched thread that joins another watched one waits through join(), so that
// it holds the time no longer than the thread it waits for does.
//
// Sleeps end at their deadline on the manual clock, when their stop is requested,
// or when advanceWatched reaches them. Time moved on the manual clock directly
// still ends sleeps, but without that guarantee. Thread-safe.
class WatchedClock final : public Clock {
  public:
    explicit WatchedClock(ManualClock& manual) : manual_(manual) {}

    TimePoint now() const override { return manual_.now(); }
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;
    // Joins `thread`; while a watched thread joins another watched thread that has
    // not ended yet, it counts as waiting rather than running: that thread's own
    // sleeps hold the time for it.
    void join(std::thread& thread) override;

    // Adds a thread to, or takes it from, those whose sleeps advanceWatched waits
    // for. A thread taken off releases the threads that join it: they count as
    // running again until they next sleep, join or end.
    void watch(std::thread::id thread);
    void unwatch(std::thread::id thread);

    // Waits (real time, at most `timeout`) until every watched thread sleeps short
    // of its deadline (while none is watched: until `otherwise` does, if given);
    // then moves the time on by `step`, or to the first of those deadlines if it
    // comes sooner, and returns true.
    bool advanceWatched(Duration step,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(1),
                        std::optional<std::thread::id> otherwise = std::nullopt);

  private:
    struct Sleeper {
        TimePoint deadline;
        std::stop_source wake;
    };

    // With the lock held: the first deadline of the threads waited for, when all
    // of them sleep short of theirs.
    std::optional<TimePoint> watchedDeadline(const std::optional<std::thread::id>& otherwise) const;

    ManualClock& manual_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::thread::id, Sleeper> sleepers_;
    std::set<std::thread::id> watched_;
    // The threads inside join(), with the watched thread each waits for.
    std::map<std::thread::id, std::thread::id> joining_;
};
