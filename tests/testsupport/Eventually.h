#pragma once

// Waiting for what another thread, queue or process does. A check of such work
// waits for its effect instead of reading it once right after the call that
// started it: a busy machine may run that work many seconds later.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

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

// Waits for `future`, that of an operation on a thread of its own. True when it
// is ready within `limit`. Past the limit the test fails with `failure`, and
// `release` is called, once a second, until the operation has ended: it ends
// what the operation waits for (moves a manual clock on, hangs up a line), so
// that a fault fails the test instead of hanging it.
template <class T, class Release>
bool finishesOrRelease(std::future<T>& future, Release release, const char* failure,
                       std::chrono::milliseconds limit = kEventuallyLimit) {
    if (future.wait_for(limit) == std::future_status::ready) {
        return true;
    }
    ADD_FAILURE() << failure;
    do {
        release();
    } while (future.wait_for(std::chrono::seconds(1)) != std::future_status::ready);
    return false;
}
