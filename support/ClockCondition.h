#pragma once

#include <list>
#include <mutex>
#include <stop_token>

#include "support/Clock.h"

// A condition variable whose timed waits run on a Clock, so that a test's manual
// clock decides when they time out. Use it like std::condition_variable: change
// the state the waiters test under their mutex, then call notifyAll (with or
// without the mutex held). A waiter sleeps on the clock (and counts as a sleeper
// of a manual clock) and wakes at its deadline or when notified.
class ClockCondition {
  public:
    ClockCondition() = default;
    ClockCondition(const ClockCondition&) = delete;
    ClockCondition& operator=(const ClockCondition&) = delete;

    // Waits under `lock` until `ready()` holds or `deadline` has passed on the
    // clock; returns ready(). TimePoint::max() waits without limit.
    template <class Mutex, class Ready>
    bool waitUntil(std::unique_lock<Mutex>& lock, Clock& clock, Clock::TimePoint deadline,
                   Ready ready) {
        while (!ready()) {
            const Clock::TimePoint now = clock.now();
            if (now >= deadline) {
                return false;
            }
            // Registered before the lock is given up, so that a change made under
            // the lock after this point always finds the waiter. The sleep is to
            // the deadline itself: a clock moved on meanwhile still wakes it.
            const auto waiter = enroll();
            lock.unlock();
            clock.sleepUntil(deadline, waiter->get_token());
            lock.lock();
            withdraw(waiter);
        }
        return true;
    }

    // Wakes every waiter.
    void notifyAll();

  private:
    using Waiters = std::list<std::stop_source>;

    Waiters::iterator enroll();
    void withdraw(Waiters::iterator waiter);

    std::mutex mutex_;
    Waiters waiters_;
};
