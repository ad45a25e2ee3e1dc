#include "tests/testsupport/WatchedClock.h"

#include <algorithm>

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

void WatchedClock::join(std::thread& thread) {
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard lock(mutex_);
        joining_[self] = thread.get_id();
        changed_.notify_all();
    }
    thread.join();
    std::lock_guard lock(mutex_);
    joining_.erase(self);
    changed_.notify_all();
}

void WatchedClock::watch(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    watched_.insert(thread);
    changed_.notify_all();
}

void WatchedClock::unwatch(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    watched_.erase(thread);
    std::erase_if(joining_, [thread](const auto& joiner) { return joiner.second == thread; });
    changed_.notify_all();
}

std::optional<Clock::TimePoint> WatchedClock::watchedDeadline(
    const std::optional<std::thread::id>& otherwise) const {
    std::set<std::thread::id> waitedFor = watched_;
    if (waitedFor.empty() && otherwise) {
        waitedFor.insert(*otherwise);
    }
    if (waitedFor.empty()) {
        return std::nullopt;
    }
    const TimePoint now = manual_.now();
    std::optional<TimePoint> first;
    for (const std::thread::id thread : waitedFor) {
        const auto sleeper = sleepers_.find(thread);
        if (sleeper != sleepers_.end()) {
            if (sleeper->second.deadline <= now) {
                return std::nullopt;
            }
            first = std::min(first.value_or(TimePoint::max()), sleeper->second.deadline);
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

bool WatchedClock::advanceWatched(Duration step, std::chrono::milliseconds timeout,
                                  std::optional<std::thread::id> otherwise) {
    std::unique_lock lock(mutex_);
    std::optional<TimePoint> deadline;
    if (!changed_.wait_for(lock, timeout, [&] {
            deadline = watchedDeadline(otherwise);
            return deadline.has_value();
        })) {
        return false;
    }
    const TimePoint target = std::min(dueTime(manual_.now(), step), *deadline);
    manual_.advanceTo(target);
    for (auto& [thread, sleeper] : sleepers_) {
        if (sleeper.deadline <= target) {
            sleeper.wake.request_stop();
        }
    }
    return true;
}
