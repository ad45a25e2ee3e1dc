/*
 * Keeps posted blocks in a map keyed by due time and a posting sequence number, so the first entry
 * is the next block to run. Every run method takes blocks through takeDue, which pops the first
 * entry only once its time has come and releases the lock before the block runs, so a block may
 * post again. runFor and runUntil alternate running what is due with waiting: runFor moves a
 * ManualClock forward, and otherwise both wait on the condition variable that post notifies.
 */
#include "support/RunLoop.h"

#include <algorithm>
#include <limits>

RunLoop::RunLoop(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

void RunLoop::post(Block block, Clock::Duration delay) {
    const Clock::TimePoint due = dueTime(clock_->now(), delay);
    {
        std::lock_guard lock(mutex_);
        blocks_.emplace(Key{due, sequence_++}, std::move(block));
    }
    // Notified after the lock is released; this wakes a runFor or runUntil that is waiting, which
    // may now have an earlier block to run.
    posted_.notify_all();
}

bool RunLoop::takeDue(Block& block) {
    const Clock::TimePoint now = clock_->now();
    std::lock_guard lock(mutex_);
    if (blocks_.empty() || blocks_.begin()->first.first > now) {
        return false;
    }
    block = std::move(blocks_.begin()->second);
    blocks_.erase(blocks_.begin());
    return true;
}

size_t RunLoop::runPending() {
    return runPending(std::numeric_limits<size_t>::max());
}

size_t RunLoop::runPending(size_t limit) {
    size_t count = 0;
    Block block;
    while (count < limit && takeDue(block)) {
        block();
        // Releases the block before the next take, so its captures are destroyed before the next
        // block runs, not when the loop ends.
        block = nullptr;
        ++count;
    }
    return count;
}

void RunLoop::runFor(Clock::Duration duration) {
    runFor(duration, std::numeric_limits<size_t>::max());
}

bool RunLoop::runFor(Clock::Duration duration, size_t limit) {
    const Clock::TimePoint end = clock_->now() + duration;
    auto* manual = dynamic_cast<ManualClock*>(clock_.get());
    size_t left = limit;
    for (;;) {
        left -= runPending(left);
        if (left == 0) {
            const Clock::TimePoint now = clock_->now();
            std::lock_guard lock(mutex_);
            // Out of budget: false only when a block is still due by now and within the duration;
            // otherwise the loop goes on waiting or advancing, and runPending(0) runs nothing.
            if (!blocks_.empty() && blocks_.begin()->first.first <= std::min(end, now)) {
                return false;
            }
        }
        Clock::TimePoint next;
        {
            std::lock_guard lock(mutex_);
            next = blocks_.empty() ? end : std::min(end, blocks_.begin()->first.first);
        }
        if (clock_->now() >= end) {
            return true;
        }
        if (manual) {
            manual->advanceTo(next);
        } else {
            std::unique_lock lock(mutex_);
            // Waits until the next due time or a post, whichever comes first; the clock is read
            // again on the next pass.
            posted_.wait_until(lock,
                               std::chrono::steady_clock::time_point(next.time_since_epoch()));
        }
    }
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (predicate()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::unique_lock lock(mutex_);
        // Wakes every 2 ms even without a post, so a predicate made true by another thread's state
        // is seen.
        posted_.wait_for(lock, std::chrono::milliseconds(2));
    }
}

size_t RunLoop::pendingCount() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

size_t RunLoop::discardPending() {
    std::map<Key, Block> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(blocks_);
    }
    // Destroyed outside the lock: a block's captures may post or lock in turn.
    return dropped.size();
}

// Each guard restores the queue that was installed before it, so nested guards undo each other
// when destroyed in reverse order of creation.
RunLoop::Installation::Installation(std::shared_ptr<RunLoop> loop)
    : previous_(setMainQueue(std::move(loop))) {}

RunLoop::Installation::~Installation() {
    setMainQueue(std::move(previous_));
}
