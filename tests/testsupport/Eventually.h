#pragma once

// Waiting for what another thread, queue or process does. A check of such work
// waits for its effect instead of reading it once right after the call that
// started it: a busy machine may run that work many seconds later. Every wait
// here has a limit, and a test that reaches it fails with a message instead of
// hanging.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "support/Dispatch.h"

// The safety limit of the waits below: far beyond anything a loaded machine
// takes, it only keeps a faulty build from hanging a test. Nothing here waits
// for a fixed time.
inline constexpr std::chrono::seconds kEventuallyLimit{60};

// Checks `condition` until it holds, a millisecond (real time) apart. False
// once `limit` has passed without it holding.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kEventuallyLimit) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Ends the test program at once, with `failure` on the error output: for work
// that neither ended within its limit nor once released. Its thread can never be
// joined, so the program could not end any other way.
[[noreturn]] inline void stopHungTestProgram(const char* failure) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "%s\nWhat the test waits for does not end, even when released: the test "
                 "program stops here.\n",
                 failure);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

// The common part of the waits below. `ended(wait)` waits `wait` at most and
// tells whether the work has ended. Past `limit` the test fails with `failure`,
// and `release` is called, once a second, until the work has ended: it ends
// what the work waits for (moves a manual clock on, hangs up a line). Should the
// work still go on `releaseLimit` after that, the program stops with the
// failure; the work is always released once, and given a second to end, first,
// however long this thread was kept from running. True when the work ended
// within the first limit.
template <class Ended, class Release>
bool endsOrRelease(Ended ended, Release release, const char* failure,
                   std::chrono::milliseconds limit, std::chrono::milliseconds releaseLimit) {
    if (ended(limit)) {
        return true;
    }
    ADD_FAILURE() << failure;
    const auto giveUp = std::chrono::steady_clock::now() + releaseLimit;
    release();
    while (!ended(std::chrono::seconds(1))) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            stopHungTestProgram(failure);
        }
        release();
    }
    return false;
}

// Waits for `future`, that of an operation on a thread of its own, as
// endsOrRelease describes. True when it is ready within `limit`.
template <class T, class Release>
bool finishesOrRelease(std::future<T>& future, Release release, const char* failure,
                       std::chrono::milliseconds limit = kEventuallyLimit,
                       std::chrono::milliseconds releaseLimit = kEventuallyLimit) {
    return endsOrRelease(
        [&future](std::chrono::milliseconds wait) {
            return future.wait_for(wait) == std::future_status::ready;
        },
        std::move(release), failure, limit, releaseLimit);
}

// The value of `future`, that of an operation on a thread of its own, once it is
// ready: waited for as finishesOrRelease describes, so that an operation that
// never ends fails the test instead of hanging it.
template <class T, class Release>
T valueOf(std::future<T>& future, Release release,
          const char* failure = "an operation of the test did not end") {
    finishesOrRelease(future, std::move(release), failure);
    return future.get();
}

// Waits until the background queue is idle, as endsOrRelease describes: a block
// asleep on a manual clock that nothing moves on fails the test instead of
// hanging it. True when the queue settles within `limit`.
template <class Release>
bool drainsOrRelease(Release release, const char* failure,
                     std::chrono::milliseconds limit = kEventuallyLimit,
                     std::chrono::milliseconds releaseLimit = kEventuallyLimit) {
    return endsOrRelease(
        [](std::chrono::milliseconds wait) { return drainBackgroundQueueWithin(wait); },
        std::move(release), failure, limit, releaseLimit);
}

// Calls `release` until `done` holds, for threads a failed check left waiting (a
// test clock moved on in small steps). Should they not end within `limit`, the
// program stops with `failure`.
template <class Done, class Release>
void releaseUntil(Done done, Release release, const char* failure,
                  std::chrono::milliseconds limit = kEventuallyLimit) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            stopHungTestProgram(failure);
        }
        release();
        std::this_thread::yield();
    }
}

// Waits until the background queue is idle, but not beyond `deadline`: false,
// and the test fails with a message, when a block still runs or waits then. What
// the block waits for is left to the caller (a test environment's teardown moves
// its manual clock on).
inline bool backgroundSettlesBy(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (drainBackgroundQueueWithin(std::max(left, std::chrono::steady_clock::duration::zero()))) {
        return true;
    }
    ADD_FAILURE() << "the background queue did not settle within the limit: a block still "
                     "waits, on the clock or elsewhere";
    return false;
}
