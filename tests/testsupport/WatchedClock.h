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

// A clock over a manual clock that knows which threads sleep on it and until
// when, so that a test can move the time only while every watched thread (the
// threads whose waits the test relies on) is known to wait: asleep on this clock
// short of its deadline, or joining another watched thread that has not ended.
// The time then never passes while a watched thread runs, however slowly it is
// scheduled, and never past the first deadline of the watched sleeps: each
// watched thread sees every one of its deadlines exactly, and what happens
// before a given time does not depend on the machine's speed.
//
// A thread counts as waiting only from the moment it is inside sleepFor,
// sleepUntil or join until it is woken: a sleep counts as ended as soon as its
// stop is requested (the way a condition built on the clock wakes its waiters,
// support/ClockCondition.h) or the time reaches its deadline, not when the
// thread gets round to running again. A thread blocked anywhere else (a mutex, a
// file, a condition variable of its own) counts as running.
//
// Every sleep waits for a fixed end: sleepFor's end is worked out from the time
// on entry, and sleepUntil's is the deadline given. Sleeps end at their deadline
// or when their stop is requested; time moved on the manual clock directly also
// ends them, but without the guarantee above. Thread-safe.
class WatchedClock final : public Clock {
  public:
    explicit WatchedClock(ManualClock& manual) : manual_(manual) {}

    TimePoint now() const override { return manual_.now(); }
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;
    bool sleepUntil(TimePoint deadline, std::stop_token stop = {}) override;
    // Joins `thread`; while a watched thread joins another watched thread that has
    // not ended yet, it counts as waiting: that thread's own waits hold the time
    // for it.
    void join(std::thread& thread) override;

    // Adds a thread to, or takes it from, those whose waits advanceWatched waits
    // for. A thread taken off releases the threads that join it: they count as
    // running again until they next sleep, join or end.
    void watch(std::thread::id thread);
    void unwatch(std::thread::id thread);
    bool watches(std::thread::id thread) const;

    // Waits (real time, at most `timeout`) until every watched thread waits (at
    // once while none is watched); then moves the time on by `step`, or to the
    // first deadline of the watched sleeps if it comes sooner, and returns true.
    bool advanceWatched(Duration step,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(1));

    // The same in two halves, for a caller that looks at the watched threads'
    // results while they all wait: quiet() waits (real time, at most `timeout`)
    // until every watched thread waits and returns a mark of that moment;
    // advanceIfQuiet(mark, step) moves the time on as advanceWatched does, but
    // only when no watched thread has woken, slept, joined or ended since the
    // mark (false otherwise: ask quiet() again).
    std::optional<uint64_t> quiet(std::chrono::milliseconds timeout);
    bool advanceIfQuiet(uint64_t mark, Duration step);

  private:
    struct Sleeper {
        TimePoint deadline;
        // Set once the sleep's stop was requested: the thread is on its way back.
        bool woken = false;
    };

    // With the lock held: the first deadline of the watched sleeps, when every
    // watched thread waits.
    std::optional<TimePoint> watchedDeadline() const;
    // With the lock held: records a change of the threads' waits.
    void changedLocked();

    ManualClock& manual_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::thread::id, Sleeper> sleepers_;
    std::set<std::thread::id> watched_;
    // The threads inside join(), with the thread each waits for.
    std::map<std::thread::id, std::thread::id> joining_;
    // Counts the changes, for quiet().
    uint64_t changes_ = 0;
};
