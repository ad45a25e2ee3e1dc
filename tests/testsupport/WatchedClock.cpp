#include "tests/testsupport/WatchedClock.h"

bool WatchedClock::sleepFor(Duration duration, std::stop_token stop) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    const TimePoint deadline = dueTime(manual_.now(), duration);
    bool reached = false;
    for (;;) {
        if (stop.stop_requested()) {
            break;
        }
        const TimePoint now = manual_.now();
        if (now >= deadline) {
            reached = true;
            break;
        }
        // advanceWatched requests `wake` when it reaches the deadline, also in the
        // moment before the manual clock takes this sleep up, so the sleep never
        // outlasts its deadline.
        std::stop_source wake;
        sleepers_[self] = {deadline, wake};
        changed_.notify_all();
        lock.unlock();
        {
            std::stop_callback forward(stop, [&wake] { wake.request_stop(); });
            manual_.sleepFor(deadline - now, wake.get_token());
        }
        lock.lock();
    }
    sleepers_.erase(self);
    changed_.notify_all();
    return reached;
}

void WatchedClock::watch(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    watched_ = thread;
}

bool WatchedClock::watchedAsleep() const {
    if (!watched_) {
        return false;
    }
    const auto sleeper = sleepers_.find(*watched_);
    return sleeper != sleepers_.end() && sleeper->second.deadline > manual_.now();
}

bool WatchedClock::advanceWatched(Duration step, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return watchedAsleep(); })) {
        return false;
    }
    const TimePoint target = std::min(dueTime(manual_.now(), step), sleepers_[*watched_].deadline);
    manual_.advanceTo(target);
    for (auto& [thread, sleeper] : sleepers_) {
        if (sleeper.deadline <= target) {
            sleeper.wake.request_stop();
        }
    }
    return true;
}
