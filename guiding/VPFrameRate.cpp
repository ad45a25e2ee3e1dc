/*
 * Counts exposure starts since a reset under one lock, so that callers on any thread share one
 * count.
 */
#include "guiding/VPFrameRate.h"

#include <chrono>

void VPFrameRate::reset(Clock::TimePoint now) {
    std::lock_guard lock(mutex_);
    count_ = 0;
    start_ = now;
}

std::optional<double> VPFrameRate::countStart(Clock::TimePoint now) {
    std::lock_guard lock(mutex_);
    std::optional<double> rate;
    // The first start after a reset gives no rate; 3 starts counted over 1.5 seconds give 2 per
    // second at the fourth.
    if (count_ > 0) {
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        if (elapsed > 0) {
            rate = static_cast<double>(count_) / elapsed;
        }
    }
    ++count_;
    return rate;
}

int64_t VPFrameRate::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

Clock::TimePoint VPFrameRate::start() const {
    std::lock_guard lock(mutex_);
    return start_;
}
