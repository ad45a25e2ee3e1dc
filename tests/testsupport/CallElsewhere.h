#pragma once

// A call that a test hands to a thread of its own and waits for, from inside a
// report a device makes, say: a delegate that waits for a disconnect made on
// another thread. A call that can never return while the caller waits for it
// (it waits for a lock its own thread holds, or for the end of the waiting
// thread) stops the test program a second or two after it began to wait,
// instead of at the limit of the wait.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <linux/futex.h>
#include <sys/types.h>
#include <unistd.h>

#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/ReportLockChecks.h"
#include "tests/testsupport/TestThread.h"

// The thread of this process whose end thread `tid` waits for now (a join), read
// from the kernel's record of the thread's system call: the C library's join
// waits on a futex word that holds the awaited thread's id until that thread has
// ended. Nothing when the thread is not waiting so. A futex word that merely
// holds the same number as a thread's id would pass for one; only a lasting wait
// counts (JoinWaitSightings).
inline std::optional<pid_t> threadJoinedBy(pid_t tid) {
    const std::optional<FutexWait> wait = futexWaitOf(tid);
    if (!wait || wait->value == 0 || wait->command == FUTEX_LOCK_PI) {
        return std::nullopt;
    }
    const std::optional<int> word = intInProcessMemory(wait->futex);
    if (!word || *word <= 0 || static_cast<unsigned long long>(*word) != wait->value) {
        return std::nullopt;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d", *word);
    if (::access(path, F_OK) != 0) {
        return std::nullopt;
    }
    return static_cast<pid_t>(*word);
}

// Tells a thread that waits for the end of another (a join) from one that only
// seemed to: only a wait seen at least 100 times in a row over a second counts.
class JoinWaitSightings {
  public:
    // Looks at `waiter` once; true once its wait for the end of `awaited` has lasted.
    bool lasting(pid_t waiter, pid_t awaited) {
        return wait_.lasting(waiter != 0 && threadJoinedBy(waiter) == awaited);
    }

  private:
    LastingSighting wait_;
};

// Runs `call` on a thread of its own and waits for it, from the calling thread,
// with the tests' limit: a call that does not return fails the test with
// `failure`, and stops the test program should it never return, instead of
// hanging it. A call that can never return while this thread waits for it stops
// the program with `failure` once that wait has been seen for a second: one that
// waits for a lock its own thread holds, or one that waits for the end of this
// thread (a disconnect, made while this thread reports from a device's worker,
// that joins the worker). Only a lasting wait counts: the thread runs on while it
// is looked at.
inline void callElsewhereAndWait(const char* failure, std::function<void()> call) {
    struct Call {
        std::atomic<pid_t> tid = 0;
        std::atomic<bool> returned = false;
    };
    auto state = std::make_shared<Call>();
    const auto caller = static_cast<pid_t>(::syscall(SYS_gettid));
    TestThread thread([state, call = std::move(call)] {
        state->tid = static_cast<pid_t>(::syscall(SYS_gettid));
        call();
        state->returned = true;
    });
    SelfWaitSightings ownLock;
    JoinWaitSightings join;
    const bool returned = eventually([&] {
        if (ownLock.lasting(state->tid)) {
            ADD_FAILURE() << failure << ": it waits for a lock that its own thread holds";
            stopHungTestProgram(failure);
        }
        if (join.lasting(state->tid, caller)) {
            ADD_FAILURE() << failure << ": it waits for the end of the thread that waits for it";
            stopHungTestProgram(failure);
        }
        return state->returned.load();
    });
    // A call that has not returned within the limit has failed already.
    thread.join(failure, {}, returned ? kEventuallyLimit : std::chrono::milliseconds(1));
}
