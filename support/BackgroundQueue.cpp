/*
 * A pool of jthreads fed from one deque under one mutex: post queues a block and starts a worker
 * when the idle workers cannot cover the queue, workers pop and run blocks without the lock held,
 * and drain waits on idle_ until nothing is queued or running.
 */
#include "support/BackgroundQueue.h"

#include <exception>

#include "support/Log.h"

BackgroundQueue::BackgroundQueue(size_t maxWorkers)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers) {}

BackgroundQueue::~BackgroundQueue() {
    std::vector<std::jthread> workers;
    {
        std::lock_guard lock(mutex_);
        // The workers are swapped out under the lock so that the joins at the end happen without
        // it, since running workers need the lock to finish.
        workers.swap(workers_);
    }
    for (auto& worker : workers) {
        worker.request_stop();
    }
    wake_.notify_all();
    // The jthreads join here; blocks still queued are dropped.
}

void BackgroundQueue::post(Block block) {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(block));
    // Example: one idle worker and two queued blocks gives 1 < 2, so a worker starts unless the
    // limit is reached.
    if (idleWorkers_ < blocks_.size() && workers_.size() < maxWorkers_) {
        workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    }
    wake_.notify_one();
}

void BackgroundQueue::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return blocks_.empty() && running_ == 0; });
}

bool BackgroundQueue::drain(std::chrono::nanoseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return blocks_.empty() && running_ == 0; });
}

void BackgroundQueue::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        ++idleWorkers_;
        const bool hasWork = wake_.wait(lock, stop, [this] { return !blocks_.empty(); });
        --idleWorkers_;
        if (!hasWork) {
            break;
        }
        Block block = std::move(blocks_.front());
        blocks_.pop_front();
        // The block is counted as running before the lock is released, so drain never sees an
        // empty queue while this block is still unfinished.
        ++running_;
        lock.unlock();
        try {
            block();
        } catch (const std::exception& error) {
            logFormat("Background block failed: %s", error.what());
        } catch (...) {
            logMessage("Background block failed with an unknown error");
        }
        // The block is released before the lock is retaken, so its captures are destroyed without
        // mutex_ held.
        block = nullptr;
        lock.lock();
        --running_;
        if (blocks_.empty() && running_ == 0) {
            idle_.notify_all();
        }
    }
}

BackgroundQueue& BackgroundQueue::shared() {
    static BackgroundQueue queue;
    return queue;
}
