#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "support/Clock.h"

using Block = std::function<void()>;

// The queue that carries all window work and every step of the capture loop.
// The application plugs in its event loop; core tests plug in a RunLoop.
class MainQueue {
  public:
    virtual ~MainQueue() = default;
    // Runs the block once on the main thread, `delay` from now. Blocks with equal
    // due times run in the order they were posted.
    virtual void post(Block block, Clock::Duration delay) = 0;
};

// Installs the main queue and returns the previous one. Blocks posted while no
// queue is installed are dropped with a log line.
std::shared_ptr<MainQueue> setMainQueue(std::shared_ptr<MainQueue> queue);
std::shared_ptr<MainQueue> mainQueue();

// Runs the block on the main queue `delay` seconds from now. The delay is turned
// into whole nanoseconds, truncated toward zero; a negative or NaN delay counts
// as 0, an infinite one or one beyond the range as the longest possible.
void runOnMainQueueAfter(Block block, double delay);
inline void runOnMainQueue(Block block) {
    runOnMainQueueAfter(std::move(block), 0);
}

// Runs the block asynchronously on the background queue. Blocks may run
// concurrently with each other.
void runInBackground(Block block);

// Waits until every block handed to the background queue has finished, including
// blocks that those blocks queued. Used at shutdown and by tests.
void drainBackgroundQueue();
// Like drainBackgroundQueue, but waits `limit` (real time) at most: true when the
// queue is idle, false when a block still runs or waits. For tests, which must
// fail rather than hang on a block that never ends.
bool drainBackgroundQueueWithin(std::chrono::nanoseconds limit);
