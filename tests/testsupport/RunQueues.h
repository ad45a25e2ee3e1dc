#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "support/Dispatch.h"
#include "support/RunLoop.h"
#include "tests/testsupport/Eventually.h"

// How long the helpers below go on before they give up: a safety limit for a
// test that would otherwise hang, never a measure of speed.
inline constexpr std::chrono::seconds runQueuesLimit{60};

// Runs the main queue and the background queue by turns until the condition holds,
// for work that goes on by itself, such as the capture loop, so that it stops at
// the condition rather than when the queues are idle. Work that other threads
// (a camera's worker) hand to the queues is waited for: when a turn finds nothing
// to run, the next comes after a short pause. True when the condition holds,
// false once the limit has passed; a background block still under way then (one
// asleep on the manual clock, which only the test moves on) fails the test with
// a message.
inline bool runQueuesUntil(RunLoop& loop, const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = runQueuesLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        const size_t ran = loop.runPending();
        if (!backgroundSettlesBy(deadline)) {
            return false;
        }
        if (ran == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

// Like runQueuesUntil, but the condition is checked again after each run of the main
// queue, and once it holds the background queue is not waited for: for main-queue
// work that hands the background queue a block waiting on the manual clock (a guide
// pulse), which waiting for would never see end.
inline bool runQueuesUntilHandedOn(RunLoop& loop, const std::function<bool()>& condition,
                                   std::chrono::milliseconds limit = runQueuesLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const size_t ran = loop.runPending();
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline || !backgroundSettlesBy(deadline)) {
            return false;
        }
        if (ran == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// Runs the main queue and the background queue until neither has work due now:
// blocks posted for later stay pending, as the test clock does not move here.
// False, and the test fails with a message, when they are not quiet within the
// limit (a loop that never waits, a background block that never ends).
inline bool settleQueues(RunLoop& loop, std::chrono::milliseconds limit = runQueuesLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        size_t ran = loop.runPending();
        if (!backgroundSettlesBy(deadline)) {
            return false;
        }
        ran += loop.runPending();
        if (ran == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the queues did not settle within the limit: work never stops coming";
            return false;
        }
    }
}
