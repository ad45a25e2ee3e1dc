#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "tests/testsupport/WatchedClock.h"
#include "zlk/CameraBase.h"

// Moves a manual clock for tests of cameras whose threads wait on it: the time
// moves only while every running camera thread sleeps short of its deadline (or
// joins another camera thread that has not ended), never past the first such
// deadline, so however slowly the capture is scheduled it sees each of its
// time-outs and pauses end at their exact time, and a caller's time limit cannot
// run out while a capture is held up.
//
// A camera takes part once launcher() starts its threads. Install clock() as the
// current clock for the life of the test.
class WatchedCapture {
  public:
    explicit WatchedCapture(ManualClock& manual)
        : manual_(manual), clock_(std::make_shared<WatchedClock>(manual)) {}

    const std::shared_ptr<WatchedClock>& clock() const { return clock_; }

    // Starts a camera's threads, each watched from before it runs until it ends:
    // the capture thread and those it starts (the automatic-exposure thread, the
    // one-shot steps) alike, so the time never moves while one of them is ready
    // to run but not yet scheduled.
    CCameraBase::ThreadLauncher launcher() const {
        return [clock = clock_](std::function<void()> body) {
            std::promise<void> watched;
            std::thread thread([clock, ready = watched.get_future(), body = std::move(body)] {
                ready.wait();
                body();
                clock->unwatch(std::this_thread::get_id());
            });
            clock->watch(thread.get_id());
            watched.set_value();
            return thread;
        };
    }

    // Moves the clock on in `step`s until `done` holds, each step only once every
    // camera thread waits, and never past the end of its wait.
    template <class Done>
    void advanceUntil(Done done, std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
        auto lastStep = std::chrono::steady_clock::now();
        while (!done()) {
            if (clock_->advanceWatched(step)) {
                lastStep = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastStep > std::chrono::minutes(1)) {
                ADD_FAILURE() << "a camera thread neither waits nor ends";
                return;
            }
        }
    }

    // Runs `work` on a thread of its own until it is done, moving the clock on in
    // `step`s while `work` is blocked (it has done what it does before it waits)
    // and the camera threads sleep; while none runs, while `work` itself sleeps
    // on the clock.
    template <class Work>
    auto advancing(Work work, std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
        using Result = std::invoke_result_t<Work&>;
        std::atomic<pid_t> task{0};
        std::packaged_task<Result()> run([&task, work = std::move(work)]() mutable {
            task = gettid();
            return work();
        });
        std::future<Result> done = run.get_future();
        std::jthread worker(std::move(run));
        const std::thread::id working = worker.get_id();
        auto lastStep = std::chrono::steady_clock::now();
        bool stalled = false;
        while (done.wait_for(std::chrono::microseconds(100)) != std::future_status::ready) {
            if (task != 0 && !runnable(task) &&
                clock_->advanceWatched(step, std::chrono::milliseconds(1), working)) {
                lastStep = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastStep > std::chrono::minutes(1)) {
                // Fails rather than hangs, and lets the work end.
                if (!stalled) {
                    ADD_FAILURE() << "neither the capture nor the work waits on the clock";
                    stalled = true;
                }
                manual_.advance(step);
            }
        }
        return done.get();
    }

  private:
    // Whether the thread runs or is ready to run, rather than blocked.
    static bool runnable(pid_t task) {
        std::ifstream stat("/proc/self/task/" + std::to_string(task) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t name = line.rfind(')');
        return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'R';
    }

    ManualClock& manual_;
    std::shared_ptr<WatchedClock> clock_;
};
