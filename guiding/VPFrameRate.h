#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "support/Clock.h"

// The frame rate of the capture loop: the exposures started since the last reset,
// counted at each start, over the time since that reset. Starts may come from any
// thread, resets from the main thread.
class VPFrameRate {
  public:
    void reset(Clock::TimePoint now);

    // Counts one start. Returns the starts counted before this one per second since
    // the reset, when there were any and time has passed.
    std::optional<double> countStart(Clock::TimePoint now);

    int64_t count() const;
    Clock::TimePoint start() const;

  private:
    mutable std::mutex mutex_;
    int64_t count_ = 0;
    Clock::TimePoint start_{};
};
