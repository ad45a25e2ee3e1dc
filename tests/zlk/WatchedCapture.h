#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/TestThread.h"
#include "tests/testsupport/WatchedClock.h"
#include "zlk/CameraBase.h"

// Moves a manual clock for tests of cameras whose threads wait on it. The time
// moves only while every watched thread is known to wait (tests/testsupport/
// WatchedClock.h): asleep on the clock short of its deadline, or joining another
// watched thread. Never past the first such deadline, so however slowly the
// threads are scheduled they see each of their time-outs and pauses end at their
// exact time, and a time limit cannot run out while a thread is held up (in a
// file write, on a mutex, or merely not scheduled yet).
//
// The watched threads are those a camera starts through launcher() (its capture,
// automatic-exposure, temperature and frame-queue insertion threads, and those a
// model adds) and the thread that runs advancing()'s work. Install clock() as the
// current clock for the life of the test, and give the camera launcher() before
// it starts threads (before InitCamera).
class WatchedCapture {
  public:
    explicit WatchedCapture(ManualClock& manual)
        : manual_(manual), clock_(std::make_shared<WatchedClock>(manual)) {}

    const std::shared_ptr<WatchedClock>& clock() const { return clock_; }

    // Starts a thread, watched from before it runs until it ends: the time never
    // moves while one of them is ready to run but not yet scheduled.
    CCameraBase::ThreadLauncher launcher() const {
        return [clock = clock_, launched = launched_](std::function<void()> body) {
            std::promise<void> watched;
            std::thread thread([clock, ready = watched.get_future(), body = std::move(body)] {
                ready.wait();
                body();
                clock->unwatch(std::this_thread::get_id());
            });
            clock->watch(thread.get_id());
            ++*launched;
            watched.set_value();
            return thread;
        };
    }

    // Starts `body` on a thread of the test that is watched as launcher()'s are,
    // from before it runs until it ends: for a test's own work that waits on the
    // clock, or joins a camera's thread. Its end is waited for with a limit
    // (TestThread::join), so that a body that hangs fails the test instead.
    template <class Body>
    TestThread watchedThread(Body body) const {
        auto started = std::make_shared<std::promise<std::thread::id>>();
        std::future<std::thread::id> id = started->get_future();
        auto watched = std::make_shared<std::promise<void>>();
        TestThread thread([clock = clock_, started, ready = watched->get_future(),
                           body = std::move(body)]() mutable {
            started->set_value(std::this_thread::get_id());
            ready.wait();
            struct Unwatch {
                WatchedClock& clock;
                ~Unwatch() { clock.unwatch(std::this_thread::get_id()); }
            } unwatch{*clock};
            body();
        });
        // The body waits for nothing but these two steps, which follow at once.
        if (id.wait_for(kEventuallyLimit) != std::future_status::ready) {
            stopHungTestProgram("a watched thread of the test did not start");
        }
        clock_->watch(id.get());
        watched->set_value();
        return thread;
    }

    // How many threads launcher() has started so far, each counted once it is
    // watched. A thread that another thread starts (a capture started on a queue
    // the clock does not wait for) holds the time only from then on: wait for the
    // count before moving the time for it.
    uint64_t launched() const { return launched_->load(); }

    // Moves the clock on in `step`s until `done` holds, each step only once every
    // watched thread waits, and never past the end of a watched wait. `done` is
    // looked at while they all wait, before each step: when it depends on the
    // watched threads alone, the clock stops at the very time it first holds.
    template <class Done>
    void advanceUntil(Done done, std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
        auto lastStep = std::chrono::steady_clock::now();
        for (;;) {
            const std::optional<uint64_t> mark = clock_->quiet(std::chrono::milliseconds(1));
            if (done()) {
                return;
            }
            if (mark && clock_->advanceIfQuiet(*mark, step)) {
                lastStep = std::chrono::steady_clock::now();
            } else if (stalled(lastStep)) {
                ADD_FAILURE() << "a watched thread neither waits on the clock nor ends";
                return;
            }
        }
    }

    // Runs `work` on a watched thread of its own until it is done, moving the
    // clock on in `step`s while it and every other watched thread wait. Once the
    // work has returned the clock stands: the work thread stays watched, and
    // running, until it is seen to be done.
    template <class Work>
    auto advancing(Work work, std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
        using Result = std::invoke_result_t<Work&>;
        std::packaged_task<Result()> run(std::move(work));
        std::future<Result> done = run.get_future();
        std::promise<void> watched;
        std::thread worker([&run, ready = watched.get_future()] {
            ready.wait();
            run();
        });
        const std::thread::id working = worker.get_id();
        clock_->watch(working);
        watched.set_value();
        auto lastStep = std::chrono::steady_clock::now();
        bool failed = false;
        while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (clock_->advanceWatched(step)) {
                lastStep = std::chrono::steady_clock::now();
            } else if (stalled(lastStep)) {
                // Fails rather than hangs, and lets the work end: a work that does
                // not end once the time moves on stops the test program.
                if (!failed) {
                    ADD_FAILURE() << "neither the work nor the camera waits on the clock";
                    failed = true;
                }
                if (std::chrono::steady_clock::now() - lastStep >
                    std::chrono::minutes(1) + kEventuallyLimit) {
                    stopHungTestProgram("the work did not end, even with the time moving on");
                }
                manual_.advance(step);
                std::this_thread::yield();
            }
        }
        clock_->unwatch(working);
        worker.join();
        return done.get();
    }

  private:
    // No step for a minute of real time: a generous bound that only keeps a
    // broken build from hanging.
    static bool stalled(std::chrono::steady_clock::time_point lastStep) {
        return std::chrono::steady_clock::now() - lastStep > std::chrono::minutes(1);
    }

    ManualClock& manual_;
    std::shared_ptr<WatchedClock> clock_;
    const std::shared_ptr<std::atomic<uint64_t>> launched_ =
        std::make_shared<std::atomic<uint64_t>>(0);
};
