#pragma once

#include <mutex>
#include <stop_token>

#include "support/Clock.h"

// A clock whose sleeps return at once and move its time on by their length: code
// that sleeps between device commands runs straight through, and the times it
// reads stay exact. For single-threaded tests of such code.
class AdvancingClock final : public Clock {
  public:
    TimePoint now() const override;
    // False, without moving the time, when a stop was requested.
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;

  private:
    mutable std::mutex mutex_;
    TimePoint now_{};
};
