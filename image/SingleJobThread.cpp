#include "image/SingleJobThread.h"

#include <system_error>
#include <utility>

void SingleJobThread::start(std::function<void()> job) {
    if (!thread_.joinable()) {
        try {
            thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
        } catch (const std::system_error&) {
            job();
            return;
        }
    }
    {
        const std::lock_guard lock(mutex_);
        job_ = std::move(job);
        busy_ = true;
    }
    changed_.notify_all();
}

void SingleJobThread::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
}

void SingleJobThread::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        // A job handed over with the stop still runs: its owner may wait for it.
        if (!changed_.wait(lock, stop, [this] { return busy_ && job_; })) {
            return;
        }
        const std::function<void()> job = std::move(job_);
        job_ = nullptr;
        lock.unlock();
        job();
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}
