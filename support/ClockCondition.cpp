/*
 * Keeps one stop source per waiting call; notifyAll stops them all, which ends each waiter's clock
 * sleep early.
 */
#include "support/ClockCondition.h"

void ClockCondition::notifyAll() {
    std::lock_guard lock(mutex_);
    for (std::stop_source& waiter : waiters_) {
        waiter.request_stop();
    }
}

// A std::list keeps each returned iterator valid while other waiters enroll and withdraw.
ClockCondition::Waiters::iterator ClockCondition::enroll() {
    std::lock_guard lock(mutex_);
    waiters_.emplace_back();
    return std::prev(waiters_.end());
}

void ClockCondition::withdraw(Waiters::iterator waiter) {
    std::lock_guard lock(mutex_);
    waiters_.erase(waiter);
}
