/*
 * Runs jobs on one worker thread, which the first start creates through the optional starter or as
 * a plain jthread. start stores the job and sets busy_ under the mutex. run takes the job and
 * clears busy_ after it finishes. wait blocks on the same condition variable until busy_ is false.
 */
#include "image/SingleJobThread.h"

#include <exception>
#include <utility>

SingleJobThread::SingleJobThread(Starter starter) : starter_(std::move(starter)) {}

std::optional<std::string> SingleJobThread::start(std::function<void()> job) {
    if (!thread_.joinable()) {
        try {
            std::function<void(std::stop_token)> body = [this](std::stop_token stop) {
                run(std::move(stop));
            };
            thread_ = starter_ ? starter_(std::move(body)) : std::jthread(std::move(body));
        } catch (const std::exception& error) {
            return std::string(error.what());
        } catch (...) {
            return std::string("an unknown failure");
        }
        if (!thread_.joinable()) {
            return std::string("no thread was started");
        }
    }
    {
        const std::lock_guard lock(mutex_);
        job_ = std::move(job);
        busy_ = true;
    }
    changed_.notify_all();
    return std::nullopt;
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
            // Reached only when a stop is requested and no job is pending; the loop then ends the
            // thread.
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
