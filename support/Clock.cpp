/*
 * Implements the two clocks and the process-wide installed clock. SystemClock sleeps on a private
 * condition variable that only a stop or the timeout ends. ManualClock keeps its own time under a
 * mutex, counts its sleepers and wakes them from advance and advanceTo. Every sleep is clamped by
 * bounded, and the free functions turn seconds and delays into durations and due times that
 * saturate instead of overflowing.
 */
#include "support/Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Sleeps longer than a century are treated as a century, which keeps every
// deadline computation far from overflow.
constexpr Clock::Duration kLongestSleep = std::chrono::hours(24 * 365 * 100);

Clock::Duration bounded(Clock::Duration duration) {
    // Negative durations become zero, so a deadline that has already passed returns at once.
    return std::clamp(duration, Clock::Duration::zero(), kLongestSleep);
}

// A sleep without end: it ends only when stopped, so it returns false.
bool waitForStop(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait(lock, stop, [] { return false; });
    return false;
}

std::mutex& clockMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Clock>& installedClock() {
    static std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace

bool Clock::sleepUntil(TimePoint deadline, std::stop_token stop) {
    if (deadline == TimePoint::max()) {
        return waitForStop(stop);
    }
    // A past deadline gives a negative difference, which bounded turns into no sleep.
    return sleepFor(deadline - now(), std::move(stop));
}

Clock::TimePoint SystemClock::now() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

bool SystemClock::sleepFor(Duration duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate never holds, so the outcome rests on the stop token alone: true after the full
    // wait, false once a stop was requested, even one that arrives just after the timeout.
    return !wake.wait_for(lock, stop, bounded(duration), [] { return false; }) &&
           !stop.stop_requested();
}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualClock::sleepFor(Duration duration, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return sleepLocked(lock, now_ + bounded(duration), std::move(stop));
}

bool ManualClock::sleepUntil(TimePoint deadline, std::stop_token stop) {
    if (deadline == TimePoint::max()) {
        return waitForStop(stop);
    }
    std::unique_lock lock(mutex_);
    return sleepLocked(lock, deadline, std::move(stop));
}

bool ManualClock::sleepLocked(std::unique_lock<std::mutex>& lock, TimePoint deadline,
                              std::stop_token stop) {
    // The count and the notification let waitForSleepers see the new sleeper; the wait returns
    // false only when a stop comes before now_ reaches the deadline.
    ++sleepers_;
    changed_.notify_all();
    const bool reached = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    --sleepers_;
    changed_.notify_all();
    return reached;
}

void ManualClock::advance(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
    changed_.notify_all();
}

void ManualClock::advanceTo(TimePoint when) {
    std::lock_guard lock(mutex_);
    // Time never moves backwards here, yet the waiters are still notified.
    if (when > now_) {
        now_ = when;
    }
    changed_.notify_all();
}

int ManualClock::sleeperCount() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

bool ManualClock::waitForSleepers(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The wait itself uses real time: the manual time only moves when advanced.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (sleepers_ < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Short real-time slices let the loop recheck its deadline, because changed_ is notified
        // only by sleepers and by time changes.
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

std::shared_ptr<Clock> currentClock() {
    std::lock_guard lock(clockMutex());
    return installedClock();
}

void setCurrentClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(clockMutex());
    // A null clock restores the system clock, so currentClock never returns null.
    installedClock() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

Clock::Duration secondsToDuration(double seconds) {
    if (std::isnan(seconds) || seconds <= 0) {
        return Clock::Duration::zero();
    }
    const double nanoseconds = seconds * 1e9;
    // Example: 1e10 seconds is 1e19 ns, past the 64-bit maximum of about 9.22e18, so the maximum
    // is returned; 1.5 seconds gives 1,500,000,000 ns.
    if (nanoseconds >= static_cast<double>(std::numeric_limits<Clock::Duration::rep>::max())) {
        return Clock::Duration::max();
    }
    return Clock::Duration(static_cast<Clock::Duration::rep>(nanoseconds));
}

Clock::TimePoint dueTime(Clock::TimePoint now, Clock::Duration delay) {
    if (delay <= Clock::Duration::zero()) {
        return now;
    }
    // Only a time after the epoch can run past the end of the range.
    if (now.time_since_epoch() >= Clock::Duration::zero() &&
        delay > Clock::TimePoint::max() - now) {
        return Clock::TimePoint::max();
    }
    return now + delay;
}
