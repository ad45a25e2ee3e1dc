#include "tests/testsupport/SteppingClock.h"

#include <iterator>
#include <thread>

template <class Sleep>
bool SteppingClock::counted(TimePoint deadline, Sleep sleep) {
    std::multiset<TimePoint>::iterator entry;
    {
        std::lock_guard lock(mutex_);
        ++begun_;
        entry = deadlines_.insert(deadline);
    }
    const bool reached = sleep();
    std::lock_guard lock(mutex_);
    deadlines_.erase(entry);
    return reached;
}

bool SteppingClock::sleepFor(Duration duration, std::stop_token stop) {
    if (passPauses_ && !stop.stop_possible()) {
        return true;
    }
    // The sleep is counted (and a test may see it and move the clock on) a moment
    // before it waits on the manual clock: it waits for the deadline counted, so
    // that a move in that moment ends it as it would end a sleep already waiting.
    const TimePoint deadline = dueTime(manual_.now(), duration);
    if (deadline == TimePoint::max()) {
        return counted(deadline, [&] { return manual_.sleepFor(duration, std::move(stop)); });
    }
    return counted(deadline, [&] { return manual_.sleepUntil(deadline, std::move(stop)); });
}

bool SteppingClock::sleepUntil(TimePoint deadline, std::stop_token stop) {
    if (passPauses_ && !stop.stop_possible()) {
        return true;
    }
    // A wait for the stop alone is no sleep on the clock (the manual clock does
    // not count it either).
    if (deadline == TimePoint::max()) {
        return manual_.sleepUntil(deadline, std::move(stop));
    }
    return counted(deadline, [&] { return manual_.sleepUntil(deadline, std::move(stop)); });
}

int SteppingClock::sleepersDueBy(TimePoint when) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::distance(deadlines_.begin(), deadlines_.upper_bound(when)));
}

int SteppingClock::sleepersDueAt(TimePoint when) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(deadlines_.count(when));
}

uint64_t SteppingClock::sleepsBegun() const {
    std::lock_guard lock(mutex_);
    return begun_;
}

namespace {

// Checks `done` every millisecond (real time) until it holds or `timeout` passes:
// the manual clock's sleeper count belongs to another object, so there is no one
// condition to wait on.
template <typename Condition>
bool pollUntil(Condition done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

bool SteppingClock::waitForSleepsBegun(uint64_t count, std::chrono::milliseconds timeout) const {
    return pollUntil([&] { return sleepsBegun() >= count; }, timeout);
}

bool SteppingClock::waitForSleeps(uint64_t count, int sleepers,
                                  std::chrono::milliseconds timeout) const {
    return pollUntil([&] { return sleepsBegun() >= count && manual_.sleeperCount() == sleepers; },
                     timeout);
}

bool SteppingClock::waitForSleepsBeyond(TimePoint when, int count,
                                        std::chrono::milliseconds timeout) const {
    return pollUntil(
        [&] {
            std::lock_guard lock(mutex_);
            return static_cast<int>(deadlines_.size()) == count &&
                   deadlines_.upper_bound(when) == deadlines_.begin();
        },
        timeout);
}

bool SteppingClock::step(Duration duration, uint64_t wakers, int sleepers) {
    const uint64_t before = sleepsBegun();
    manual_.advance(duration);
    return waitForSleeps(before + wakers, sleepers);
}

std::shared_ptr<SteppingClock> installSteppingClock(ManualClock& manual, bool passPauses) {
    auto clock = std::make_shared<SteppingClock>(manual, passPauses);
    setCurrentClock(clock);
    return clock;
}
