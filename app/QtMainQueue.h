#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "support/Dispatch.h"

// The main queue on the Qt event loop. Blocks may be posted from any thread; they
// run on the thread that created the queue (the GUI thread), by due time and, for
// equal due times, in the order they were posted. Each pass runs the blocks that
// were due when it began, so window events are handled between passes. Blocks still
// waiting when the queue goes are dropped. Create and destroy it on the GUI thread,
// after the QApplication and before it goes, once no other thread posts any more.
class QtMainQueue final : public MainQueue {
  public:
    explicit QtMainQueue(std::shared_ptr<Clock> clock = currentClock());
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void post(Block block, Clock::Duration delay) override;

    size_t pendingCount() const;

  private:
    using Key = std::pair<Clock::TimePoint, uint64_t>;

    // GUI thread: runs the due blocks, then waits for the next one.
    void service();
    bool takeDue(const Key& limit, Block& block);
    void armTimer();

    const std::shared_ptr<Clock> clock_;
    QObject receiver_;
    QTimer timer_;
    mutable std::mutex mutex_;
    std::map<Key, Block> blocks_;
    uint64_t sequence_ = 0;
    bool wakeUpPending_ = false;
};
