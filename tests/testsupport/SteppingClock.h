#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "support/Clock.h"

// A clock for stepping worker threads tick by tick. It forwards to a manual clock
// and counts the sleeps begun, so that a test can advance the time and then wait
// until the woken thread has done its work and gone back to sleep.
class SteppingClock final : public Clock {
  public:
    // With `passPauses`, only the sleeps that a stop can end (a device worker's
    // ticks) wait on the manual clock; every other sleep (the pauses inside device
    // protocols) returns at once without moving the time, so that a worker can be
    // stepped tick by tick through code that pauses.
    explicit SteppingClock(ManualClock& manual, bool passPauses = false)
        : manual_(manual), passPauses_(passPauses) {}

    TimePoint now() const override { return manual_.now(); }
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;
    bool sleepUntil(TimePoint deadline, std::stop_token stop = {}) override;
    void join(std::thread& thread) override { manual_.join(thread); }

    uint64_t sleepsBegun() const;
    // How many of the sleeps under way end by `when` on the manual clock.
    int sleepersDueBy(TimePoint when) const;
    // How many of the sleeps under way end exactly at `when`.
    int sleepersDueAt(TimePoint when) const;
    // Waits (real time) until `count` sleeps are under way and none of them ends
    // by `when`: threads woken by an earlier move of the clock are asleep again.
    bool waitForSleepsBeyond(TimePoint when, int count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Waits (real time) until at least `count` sleeps have begun and `sleepers`
    // threads are asleep on the manual clock.
    bool waitForSleeps(uint64_t count, int sleepers,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    // Waits (real time) until at least `count` sleeps have begun, however many
    // threads sleep.
    bool waitForSleepsBegun(uint64_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    // Advances the manual clock and waits until `wakers` more sleeps have begun
    // with `sleepers` threads asleep afterwards: the threads that woke have done
    // their work.
    bool step(Duration duration, uint64_t wakers = 1, int sleepers = 1);

  private:
    // Runs `sleep` (a sleep on the manual clock) counted as one ending at `deadline`.
    template <class Sleep>
    bool counted(TimePoint deadline, Sleep sleep);

    ManualClock& manual_;
    const bool passPauses_;
    mutable std::mutex mutex_;
    uint64_t begun_ = 0;
    std::multiset<TimePoint> deadlines_;  // of the sleeps under way
};

// Installs a stepping clock over the test environment's manual clock while it lives.
std::shared_ptr<SteppingClock> installSteppingClock(ManualClock& manual, bool passPauses = false);
