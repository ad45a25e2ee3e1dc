#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/TestThread.h"

// The futex wait thread `tid` of this process is in now, as the kernel records
// its system call: the futex word's address, the operation and the value waited
// for. Nothing when the thread is not in a futex wait (or lock) call.
struct FutexWait {
    unsigned long long futex = 0;
    unsigned long long command = 0;
    unsigned long long value = 0;
};
inline std::optional<FutexWait> futexWaitOf(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        return std::nullopt;
    }
    long number = -1;
    FutexWait wait;
    unsigned long long operation = 0;
    const int read =
        std::fscanf(file, "%ld %llx %llx %llx", &number, &wait.futex, &operation, &wait.value);
    std::fclose(file);
    wait.command = operation & FUTEX_CMD_MASK;
    if (read != 4 || number != SYS_futex || wait.futex == 0 ||
        (wait.command != FUTEX_WAIT && wait.command != FUTEX_WAIT_BITSET &&
         wait.command != FUTEX_LOCK_PI)) {
        return std::nullopt;
    }
    return wait;
}

// The int at that address of this process, read through its memory file, so
// that a wrong address costs nothing but a wrong guess.
inline std::optional<int> intInProcessMemory(unsigned long long address) {
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
        return std::nullopt;
    }
    int value = 0;
    const ssize_t got = ::pread(memory, &value, sizeof value, static_cast<off_t>(address));
    ::close(memory);
    if (got != static_cast<ssize_t>(sizeof value)) {
        return std::nullopt;
    }
    return value;
}

// The thread of this process that owns the mutex thread `tid` is blocked on now,
// read from the kernel's record of the thread's system call (a futex wait) and
// from the mutex itself (the owner's thread id, which the C library keeps beside
// the futex word of a pthread mutex); nothing when the thread is not waiting for
// a futex or the futex has no owner recorded. Exact while both threads stay as
// they are: a thread that waits inside a report for the check, holding a lock,
// keeps holding it until the check returns.
inline std::optional<pid_t> lockOwnerAwaitedBy(pid_t tid) {
    const std::optional<FutexWait> wait = futexWaitOf(tid);
    if (!wait) {
        return std::nullopt;
    }
    // struct __pthread_mutex_s { int __lock; unsigned int __count; int __owner; ... }
    const std::optional<int> owner = intInProcessMemory(wait->futex + 2 * sizeof(int));
    if (!owner || *owner <= 0) {
        return std::nullopt;
    }
    return static_cast<pid_t>(*owner & FUTEX_TID_MASK);
}

// Whether a wait looked at again and again has lasted: seen at least 100 times
// in a row over a second. A wait not seen starts the count anew.
class LastingSighting {
  public:
    // Told whether the wait is seen at this look.
    bool lasting(bool seen) {
        if (!seen) {
            since_.reset();
            sightings_ = 0;
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!since_) {
            since_ = now;
        }
        return ++sightings_ >= 100 && now - *since_ >= std::chrono::seconds(1);
    }

  private:
    std::optional<std::chrono::steady_clock::time_point> since_;
    int sightings_ = 0;
};

// Tells a thread that waits for a lock it holds itself (a deadlock that can never
// end) from one that only seemed to: the thread runs on while it is looked at,
// and may take the lock it waited for between the reading of its wait and that
// of the lock's owner. Only a lasting wait counts: seen at least 100 times in a
// row over a second.
class SelfWaitSightings {
  public:
    // Looks at the thread once; true once its wait on its own lock has lasted.
    bool lasting(pid_t tid) { return wait_.lasting(tid != 0 && lockOwnerAwaitedBy(tid) == tid); }

  private:
    LastingSighting wait_;
};

// The failure of a hook that calls a device back from inside one of its reports
// and does not return, as the report holds a lock of the device.
inline constexpr char kReportHookDeadlock[] =
    "a call made from inside a report did not return: the report holds a lock of the camera";

// Watches the thread that makes it, for as long as it lives: a test's call back
// into a device from inside a report, which deadlocks when the report holds a
// lock of the device that the call takes again. That thread can never go on, so
// once its wait has lasted (SelfWaitSightings) the test fails with `failure` and
// the program stops, a second or two after the deadlock, instead of at the limit
// of whatever waits for the report. Looks every few milliseconds.
class SelfDeadlockWatch {
  public:
    explicit SelfDeadlockWatch(const char* failure)
        : watcher_([tid = static_cast<pid_t>(::syscall(SYS_gettid)),
                    failure](std::stop_token stop) {
              SelfWaitSightings sightings;
              while (!stop.stop_requested()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  if (sightings.lasting(tid)) {
                      ADD_FAILURE() << failure << ": it waits for a lock that its own thread holds";
                      stopHungTestProgram(failure);
                  }
              }
          }) {}
    SelfDeadlockWatch(const SelfDeadlockWatch&) = delete;
    SelfDeadlockWatch& operator=(const SelfDeadlockWatch&) = delete;

  private:
    TestThread watcher_;
};

// Checks, from inside a report a device makes to its delegate, that the report
// holds none of the device's locks that another thread needs: another thread
// takes them (`takeLocks`) while the report waits for it, and the test fails with
// `failure` when it could not. A lock that the report's own thread holds shows at
// once: the other thread is found waiting for a mutex that thread owns. Any other
// wait is bounded by the tests' generous limit; once a check of the program has
// reached it (the program has failed), later checks wait a second at most, so
// that a fault in every case fails the program within bounds. (A lock that the
// report's own thread takes again shows as a deadlock, which the tests bound.)
//
// A check's thread that is still blocked cannot end while the report holds the
// lock: it is kept, and joined (within the test threads' limit) by joinAll or
// the destructor, once the reports have returned. Thread-safe.
class ReportLockChecks {
  public:
    ~ReportLockChecks() { joinAll(); }

    void check(std::function<void()> takeLocks, const char* failure) {
        struct Taker {
            std::promise<void> taken;
            std::atomic<pid_t> tid = 0;
        };
        auto taker = std::make_shared<Taker>();
        std::future<void> done = taker->taken.get_future();
        TestThread thread([takeLocks = std::move(takeLocks), taker] {
            taker->tid = static_cast<pid_t>(::syscall(SYS_gettid));
            takeLocks();
            taker->taken.set_value();
        });
        const auto reporter = static_cast<pid_t>(::syscall(SYS_gettid));
        const auto giveUp = std::chrono::steady_clock::now() +
                            (limitReached().load() ? std::chrono::milliseconds(1000)
                                                   : std::chrono::milliseconds(kEventuallyLimit));
        std::string fault;
        auto wait = std::chrono::milliseconds(1);
        while (done.wait_for(wait) != std::future_status::ready) {
            const pid_t tid = taker->tid;
            if (tid != 0 && lockOwnerAwaitedBy(tid) == reporter) {
                fault = ": the other thread waits for a lock that the report's thread holds";
                break;
            }
            if (std::chrono::steady_clock::now() >= giveUp) {
                limitReached() = true;
                fault = ": the other thread did not get the locks within the limit";
                break;
            }
            wait = std::min(wait * 2, std::chrono::milliseconds(64));
        }
        {
            std::lock_guard lock(mutex_);
            threads_.push_back(std::move(thread));
        }
        EXPECT_TRUE(fault.empty()) << failure << fault;
    }

    // Joins the threads of the checks made so far.
    void joinAll() {
        std::vector<TestThread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (TestThread& thread : threads) {
            thread.join("a check of the camera's locks did not end");
        }
    }

  private:
    // Whether a check of this program has waited its whole limit.
    static std::atomic<bool>& limitReached() {
        static std::atomic<bool> reached = false;
        return reached;
    }

    std::mutex mutex_;
    std::vector<TestThread> threads_;
};
