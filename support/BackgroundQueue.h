#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "support/Dispatch.h"

// A thread pool for slow work and guide pulses. Blocks often sleep (a guide pulse
// waits for its duration), so the pool grows a worker whenever every worker is
// busy, up to a limit. Workers are joined when the queue is destroyed.
class BackgroundQueue {
  public:
    explicit BackgroundQueue(size_t maxWorkers = 32);
    ~BackgroundQueue();
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    void post(Block block);
    // Waits until the queue is empty and no block is running.
    void drain();
    // Like drain(), but waits `limit` (real time) at most: true when the queue is
    // idle, false when a block still runs or waits.
    bool drain(std::chrono::nanoseconds limit);

    // The most workers the pool grows to: that many blocks run at once.
    size_t maxWorkers() const { return maxWorkers_; }

    // The process-wide queue used by runInBackground.
    static BackgroundQueue& shared();

  private:
    void work(std::stop_token stop);

    const size_t maxWorkers_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    std::deque<Block> blocks_;
    size_t idleWorkers_ = 0;
    size_t running_ = 0;
    std::vector<std::jthread> workers_;
};
