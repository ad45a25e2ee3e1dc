#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "support/Dispatch.h"

// A main queue of our own, for programs and tests without a window event loop.
// Posted blocks run on the thread that drives the loop, by due time and, for equal
// due times, in posting order. Time comes from a Clock: with a ManualClock the
// loop itself moves time forward to the next due block when asked to.
class RunLoop final : public MainQueue {
  public:
    explicit RunLoop(std::shared_ptr<Clock> clock);

    void post(Block block, Clock::Duration delay) override;

    // Runs every block that is due now, including blocks they post for now.
    // Returns how many ran.
    size_t runPending();

    // Runs due blocks; when none is due and the clock is a ManualClock, advances
    // it to the next due block. Stops once `duration` of clock time has passed.
    void runFor(Clock::Duration duration);
    // The same, running `limit` blocks at most: false, with the rest left
    // pending, when more were due within `duration`. Work that posts itself for
    // the same instant again and again would otherwise hold the caller there
    // for ever, as the clock never gets past that instant.
    bool runFor(Clock::Duration duration, size_t limit);

    // Runs due blocks until the predicate holds, waiting in real time for blocks
    // posted by other threads. Returns false when the real-time timeout expires.
    bool runUntil(const std::function<bool()>& predicate,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

    size_t pendingCount() const;
    // Drops every block not yet run; how many. For a test that has given up on
    // work that never ends, so that what follows does not run it for ever.
    size_t discardPending();

    // Installs this loop as the main queue while the guard lives.
    class Installation {
      public:
        explicit Installation(std::shared_ptr<RunLoop> loop);
        ~Installation();
        Installation(const Installation&) = delete;
        Installation& operator=(const Installation&) = delete;

      private:
        std::shared_ptr<MainQueue> previous_;
    };

  private:
    using Key = std::pair<Clock::TimePoint, uint64_t>;
    bool takeDue(Block& block);
    // Runs due blocks, `limit` at most; how many ran.
    size_t runPending(size_t limit);

    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::map<Key, Block> blocks_;
    uint64_t sequence_ = 0;
};
