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
