#include "image/SingleJobThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// Each job runs on the one thread of its owner's, not the caller's, and what it
// wrote is there once wait() returns; a job started and never waited for still
// runs before the thread goes.
TEST(SingleJobThread, RunsEachJobOnItsThreadBeforeWaitReturns) {
    std::vector<int> written(5, 0);
    std::vector<std::thread::id> threads;
    {
        SingleJobThread thread;
        thread.wait();  // nothing started
        for (int job = 0; job < 4; ++job) {
            ASSERT_FALSE(thread.start([&, job] {
                written[static_cast<size_t>(job)] = job + 1;
                threads.push_back(std::this_thread::get_id());
            }));
            thread.wait();
            EXPECT_EQ(written[static_cast<size_t>(job)], job + 1);
        }
        ASSERT_FALSE(thread.start([&] { written[4] = 5; }));
    }
    EXPECT_EQ(written, (std::vector<int>{1, 2, 3, 4, 5}));
    ASSERT_EQ(threads.size(), 4u);
    for (const std::thread::id id : threads) {
        EXPECT_EQ(id, threads.front());
    }
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

// When the thread cannot be started, whatever the failure, start() says why and
// the job does not run; wait() then returns at once, and the next start() tries
// again.
TEST(SingleJobThread, AThreadThatCannotStartLeavesTheJobUnrunWithTheReason) {
    struct Failure {
        const char* name;
        std::function<void()> thrower;
        std::string reason;
    };
    const Failure failures[] = {
        {"the system's refusal",
         [] {
             throw std::system_error(
                 std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
         },
         "no thread"},
        {"memory running out", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
        {"another exception", [] { throw std::runtime_error("no room for a thread"); },
         "no room for a thread"},
        {"something that is no exception", [] { throw 42; }, "an unknown failure"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        int starts = 0;
        SingleJobThread thread([&](std::function<void(std::stop_token)> body) {
            if (++starts == 1) {
                failure.thrower();
            }
            return std::jthread(std::move(body));
        });
        bool ran = false;
        const auto refused = thread.start([&] { ran = true; });
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find(failure.reason), std::string::npos) << *refused;
        thread.wait();
        EXPECT_FALSE(ran);

        EXPECT_EQ(thread.start([&] { ran = true; }), std::nullopt);
        thread.wait();
        EXPECT_TRUE(ran);
        EXPECT_EQ(starts, 2);
    }
}
