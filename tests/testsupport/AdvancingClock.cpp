/*
 * Sleeps move the stored time forward instead of waiting; a negative length counts as zero, so the
 * time never goes back.
 */
#include "tests/testsupport/AdvancingClock.h"

#include <algorithm>

Clock::TimePoint AdvancingClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool AdvancingClock::sleepFor(Duration duration, std::stop_token stop) {
    if (stop.stop_requested()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    now_ += std::max(duration, Duration::zero());
    return true;
}
