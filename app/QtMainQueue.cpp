/*
 * Posted blocks are kept in a map ordered by due time, then post sequence, so the front entry is
 * the next to run. post() queues a wake-up only when its block lands at the front and no wake-up
 * is pending. service() drains the blocks due at its start, then armTimer() sets the single-shot
 * timer for the new front. The mutex guards the map, the sequence and the flag, and blocks run
 * with it released.
 */
#include "app/QtMainQueue.h"

#include <chrono>
#include <limits>

QtMainQueue::QtMainQueue(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &receiver_, [this] { service(); });
}

QtMainQueue::~QtMainQueue() {
    timer_.stop();
    std::map<Key, Block> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(blocks_);
    }
    // The blocks go here, outside the lock: what they hold may post on its way out.
}

void QtMainQueue::post(Block block, Clock::Duration delay) {
    bool wakeUp = false;
    {
        std::lock_guard lock(mutex_);
        const Clock::TimePoint due = dueTime(clock_->now(), delay);
        const auto inserted = blocks_.emplace(Key{due, sequence_++}, std::move(block)).first;
        if (inserted == blocks_.begin() && !wakeUpPending_) {
            wakeUpPending_ = true;
            wakeUp = true;
        }
    }
    if (wakeUp) {
        QMetaObject::invokeMethod(
            &receiver_, [this] { service(); }, Qt::QueuedConnection);
    }
}

size_t QtMainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

bool QtMainQueue::takeDue(const Key& limit, Block& block) {
    std::lock_guard lock(mutex_);
    if (blocks_.empty()) {
        return false;
    }
    const auto first = blocks_.begin();
    // The limit is taken once per pass, so blocks posted during the pass wait for the next one.
    // With a limit sequence of 5, a zero-delay block posted as number 5 stops this pass.
    if (first->first.first > limit.first || first->first.second >= limit.second) {
        return false;
    }
    block = std::move(first->second);
    blocks_.erase(first);
    return true;
}

void QtMainQueue::service() {
    Key limit;
    {
        std::lock_guard lock(mutex_);
        wakeUpPending_ = false;
        limit = Key{clock_->now(), sequence_};
    }
    Block block;
    while (takeDue(limit, block)) {
        Block running = std::move(block);
        block = nullptr;
        running();
    }
    armTimer();
}

void QtMainQueue::armTimer() {
    Clock::Duration wait;
    {
        std::lock_guard lock(mutex_);
        if (blocks_.empty()) {
            timer_.stop();
            return;
        }
        wait = blocks_.begin()->first.first - clock_->now();
    }
    using std::chrono::milliseconds;
    // Rounding up keeps the timer from firing before the front block is due. A past due time
    // becomes a zero wait.
    const auto rounded = std::chrono::ceil<milliseconds>(std::max(wait, Clock::Duration::zero()));
    const auto capped = std::min<int64_t>(rounded.count(), std::numeric_limits<int>::max());
    timer_.start(static_cast<int>(capped));
}
