#include "image/SingleJobThread.h"

#include <gtest/gtest.h>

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
            thread.start([&, job] {
                written[static_cast<size_t>(job)] = job + 1;
                threads.push_back(std::this_thread::get_id());
            });
            thread.wait();
            EXPECT_EQ(written[static_cast<size_t>(job)], job + 1);
        }
        thread.start([&] { written[4] = 5; });
    }
    EXPECT_EQ(written, (std::vector<int>{1, 2, 3, 4, 5}));
    ASSERT_EQ(threads.size(), 4u);
    for (const std::thread::id id : threads) {
        EXPECT_EQ(id, threads.front());
    }
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}
