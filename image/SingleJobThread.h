#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A thread of its owner's that runs one job at a time: start() hands it a job,
// wait() returns once that job has ended. The thread starts with the first job
// (when the system cannot start one, start() runs the job itself); the
// destructor lets the job under way end, then stops and joins the thread.
// A job must not throw (one that does ends the program): it reports a failure
// in what it leaves for its owner. What a job writes is seen by the owner once
// wait() returns, and what the owner wrote before start() by the job.
//
// One owning thread calls start() and wait(), in turns: start() while a job is
// under way is a fault of the caller's.
class SingleJobThread {
  public:
    SingleJobThread() = default;
    SingleJobThread(const SingleJobThread&) = delete;
    SingleJobThread& operator=(const SingleJobThread&) = delete;

    void start(std::function<void()> job);
    // Returns at once when no job was started since the last wait().
    void wait();

  private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::function<void()> job_;  // the job to run or under way
    bool busy_ = false;          // from start() until the job has ended
    std::jthread thread_;        // last: stopped and joined before the rest goes
};
