#pragma once

#include <functional>

#include "support/Dispatch.h"
#include "support/RunLoop.h"

// Runs the main queue and the background queue by turns until the condition holds,
// for at most `turns` rounds: for work that goes on by itself, such as the capture
// loop, so that it stops at the condition rather than when the queues are idle.
// True when the condition holds.
inline bool runQueuesUntil(RunLoop& loop, const std::function<bool()>& condition,
                           int turns = 10000) {
    for (int turn = 0; turn < turns; ++turn) {
        if (condition()) {
            return true;
        }
        loop.runPending();
        drainBackgroundQueue();
    }
    return condition();
}

// Like runQueuesUntil, but the condition is checked again after each run of the main
// queue, and once it holds the background queue is not waited for: for main-queue
// work that hands the background queue a block waiting on the manual clock (a guide
// pulse), which waiting for would never see end.
inline bool runQueuesUntilHandedOn(RunLoop& loop, const std::function<bool()>& condition,
                                   int turns = 10000) {
    for (int turn = 0; turn < turns; ++turn) {
        loop.runPending();
        if (condition()) {
            return true;
        }
        drainBackgroundQueue();
    }
    return condition();
}
