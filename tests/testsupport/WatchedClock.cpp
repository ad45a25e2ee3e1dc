#include "tests/testsupport/WatchedClock.h"

#include <algorithm>

bool WatchedClock::sleepFor(Duration duration, std::stop_token stop) {
    return sleepUntil(dueTime(manual_.now(), duration), std::move(stop));
}

bool WatchedClock::sleepUntil(TimePoint deadline, std::stop_token stop) {
    const std::thread::id self = std::this_thread::get_id();
    // Runs on the thread that requests the stop, before that request returns:
    // from then on this thread counts as running, though it may not have been
    // scheduled yet. Installed before the sleep is registered, so that no stop
    // falls between the two.
    std::stop_callback woken(stop, [this, self] {
        std::lock_guard lock(mutex_);
        if (const auto sleeper = sleepers_.find(self); sleeper != sleepers_.end()) {
            sleeper->second.woken = true;
            changedLocked();
        }
    });
    {
        std::lock_guard lock(mutex_);
        if (stop.stop_requested()) {
            return false;
        }
        if (manual_.now() >= deadline) {
            return true;
        }
        sleepers_[self] = {deadline};
        changedLocked();
    }
    const bool reached = manual_.sleepUntil(deadline, stop);
    std::lock_guard lock(mutex_);
    sleepers_.erase(self);
    changedLocked();
    return reached;
}

void WatchedClock::join(std::thread& thread) {
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard lock(mutex_);
        joining_[self] = thread.get_id();
        changedLocked();
    }
    thread.join();
    std::lock_guard lock(mutex_);
    joining_.erase(self);
    changedLocked();
}

void WatchedClock::watch(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    watched_.insert(thread);
    changedLocked();
}

void WatchedClock::unwatch(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    watched_.erase(thread);
    std::erase_if(joining_, [thread](const auto& joiner) { return joiner.second == thread; });
    changedLocked();
}

bool WatchedClock::watches(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    return watched_.contains(thread);
}

std::optional<Clock::TimePoint> WatchedClock::watchedDeadline() const {
    const TimePoint now = manual_.now();
    TimePoint first = TimePoint::max();
    for (const std::thread::id thread : watched_) {
        if (const auto sleeper = sleepers_.find(thread); sleeper != sleepers_.end()) {
            if (sleeper->second.woken || sleeper->second.deadline <= now) {
                return std::nullopt;
            }
            first = std::min(first, sleeper->second.deadline);
            continue;
        }
        // Joining a watched thread that has not ended: that thread decides.
        const auto joiner = joining_.find(thread);
        if (joiner == joining_.end() || !watched_.contains(joiner->second)) {
            return std::nullopt;
        }
    }
    return first;
}

void WatchedClock::changedLocked() {
    ++changes_;
    changed_.notify_all();
}

bool WatchedClock::advanceWatched(Duration step, std::chrono::milliseconds timeout) {
    const std::optional<uint64_t> mark = quiet(timeout);
    return mark && advanceIfQuiet(*mark, step);
}

std::optional<uint64_t> WatchedClock::quiet(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return watchedDeadline().has_value(); })) {
        return std::nullopt;
    }
    return changes_;
}

bool WatchedClock::advanceIfQuiet(uint64_t mark, Duration step) {
    std::lock_guard lock(mutex_);
    const std::optional<TimePoint> deadline = watchedDeadline();
    if (changes_ != mark || !deadline) {
        return false;
    }
    // The sleeps that end here count as running from now on (their deadline is
    // reached), so the next step waits for them to sleep again.
    manual_.advanceTo(std::min(dueTime(manual_.now(), step), *deadline));
    changedLocked();
    return true;
}
