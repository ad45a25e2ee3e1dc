#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/TestThread.h"

// Checks, from inside a report a device makes to its delegate, that the report
// holds none of the device's locks that another thread needs: another thread
// takes them (`takeLocks`) while the report waits for it, a bounded time, and
// the test fails with `failure` when it could not. (A lock that the report's
// own thread takes again shows as a deadlock, which the tests bound; one that
// only another thread takes shows here.)
//
// A check's thread that is still blocked cannot end while the report holds the
// lock: it is kept, and joined (within the test threads' limit) by joinAll or
// the destructor, once the reports have returned. Thread-safe.
class ReportLockChecks {
  public:
    ~ReportLockChecks() { joinAll(); }

    void check(std::function<void()> takeLocks, const char* failure) {
        auto taken = std::make_shared<std::promise<void>>();
        std::future<void> done = taken->get_future();
        TestThread thread([takeLocks = std::move(takeLocks), taken] {
            takeLocks();
            taken->set_value();
        });
        const bool free = done.wait_for(kEventuallyLimit) == std::future_status::ready;
        {
            std::lock_guard lock(mutex_);
            threads_.push_back(std::move(thread));
        }
        EXPECT_TRUE(free) << failure;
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
    std::mutex mutex_;
    std::vector<TestThread> threads_;
};
