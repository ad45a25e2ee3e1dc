#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// A thread of its owner's that runs one job at a time: start() hands it a job,
// wait() returns once that job has ended. The thread starts with the first job;
// when it cannot be started, whatever the failure (the system's refusal, memory
// running out, any exception of the starter's), start() says why and the job
// does not run, so its owner gives up what it wanted the job for instead of
// waiting for it; the next start() tries again. The destructor lets the job
// under way end, then stops and joins the thread. A job must not throw (one
// that does ends the program): it reports a failure in what it leaves for its
// owner. What a job writes is seen by the owner once wait() returns, and what
// the owner wrote before start() by the job.
//
// One owning thread calls start() and wait(), in turns: start() while a job is
// under way is a fault of the caller's.
class SingleJobThread {
  public:
    // What starts the thread with its body: std::jthread's constructor unless a
    // stand-in is given (tests make the start fail with it).
    using Starter = std::function<std::jthread(std::function<void(std::stop_token)>)>;

    explicit SingleJobThread(Starter starter = {});
    SingleJobThread(const SingleJobThread&) = delete;
    SingleJobThread& operator=(const SingleJobThread&) = delete;

    // Hands the thread `job`; nothing, or why the thread cannot be started (the
    // job then does not run).
    [[nodiscard]] std::optional<std::string> start(std::function<void()> job);
    // Returns at once when no job was started since the last wait().
    void wait();

  private:
    void run(std::stop_token stop);

    Starter starter_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::function<void()> job_;  // the job to run or under way
    bool busy_ = false;          // from start() until the job has ended
    std::jthread thread_;        // last: stopped and joined before the rest goes
};
