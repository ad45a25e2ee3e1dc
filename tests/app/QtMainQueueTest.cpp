/*
 * Tests that QtMainQueue runs posted blocks on the GUI thread, in order of due time and then of
 * posting, and that blocks that never come due, or are left when the queue goes, stay held and are
 * then released. Each test posts blocks and then drives the Qt event loop with spinUntil, reading
 * its results only once that returns. The first and third tests use a ManualClock, so a block
 * comes due only when the test advances it; the second uses SystemClock.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/QtMainQueue.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestThread.h"

namespace {

using namespace std::chrono_literals;

// Runs the Qt event loop until the predicate holds (or a generous safety limit).
bool spinUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    // The poll timer checks the predicate every millisecond from inside the loop, so the loop's
    // other pending events run between checks.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(1);
    // The single-shot limit quits the loop after 60 seconds even if the predicate never holds; the
    // last done() then returns false and the caller's ASSERT fails.
    limit.start(60s);
    loop.exec();
    return done();
}

}  // namespace

TEST(QtMainQueue, RunsBlocksOnTheGuiThreadByDueTimeThenPostingOrder) {
    // The time moves only when the test says, so the late block comes due after
    // the others however long they take to post and run.
    const auto clock = std::make_shared<ManualClock>();
    const auto queue = std::make_shared<QtMainQueue>(clock);
    std::vector<std::string> order;
    queue->post([&] { order.push_back("late"); }, 30ms);
    queue->post([&] { order.push_back("first"); }, 0ms);
    queue->post(
        [&] {
            order.push_back("second");
            // This block is posted with no delay while another is running, so it runs after
            // "third", which was already waiting.
            queue->post([&] { order.push_back("posted while running"); }, 0ms);
        },
        0ms);
    queue->post([&] { order.push_back("third"); }, 0ms);

    // Only the four blocks of no delay are due here, since the manual clock has not moved.
    ASSERT_TRUE(spinUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order,
              (std::vector<std::string>{"first", "second", "third", "posted while running"}));
    // Advancing by exactly the 30 ms delay makes "late" due.
    clock->advance(30ms);
    ASSERT_TRUE(spinUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order.back(), "late");
}

TEST(QtMainQueue, BlocksPostedFromOtherThreadsRunOnTheGuiThreadInTheirOrder) {
    const auto queue = std::make_shared<QtMainQueue>(std::make_shared<SystemClock>());
    const std::thread::id guiThread = std::this_thread::get_id();
    std::vector<int> ranOn[2];
    bool allOnGuiThread = true;
    {
        std::vector<TestThread> posters;
        for (int poster = 0; poster < 2; ++poster) {
            posters.emplace_back([&, poster] {
                for (int i = 0; i < 100; ++i) {
                    queue->post(
                        [&, poster, i] {
                            allOnGuiThread =
                                allOnGuiThread && std::this_thread::get_id() == guiThread;
                            // Each poster writes to its own vector, so order can be checked within
                            // one poster whatever the interleaving of the two.
                            ranOn[poster].push_back(i);
                        },
                        0ms);
                }
            });
        }
    }
    ASSERT_TRUE(spinUntil([&] { return ranOn[0].size() == 100 && ranOn[1].size() == 100; }));
    EXPECT_TRUE(allOnGuiThread);
    for (const auto& sequence : ranOn) {
        // Sorted indices mean each poster's 100 blocks ran in the order that poster posted them.
        EXPECT_TRUE(std::is_sorted(sequence.begin(), sequence.end()));
    }
}

TEST(QtMainQueue, InfiniteAndHugeDelaysNeverComeDue) {
    const auto clock = std::make_shared<ManualClock>();
    clock->advance(std::chrono::hours(2));  // far enough from the epoch to overflow
    struct Case {
        const char* name;
        Clock::Duration delay;
    };
    const Case cases[] = {
        {"infinite", secondsToDuration(INFINITY)},
        {"longest", Clock::Duration::max()},
        {"an hour short of the longest", Clock::Duration::max() - std::chrono::hours(1)},
    };
    for (const Case& c : cases) {
        const auto queue = std::make_shared<QtMainQueue>(clock);
        bool delayedRan = false;
        bool markerRan = false;
        queue->post([&] { delayedRan = true; }, c.delay);
        queue->post([&] { markerRan = true; }, 0ms);

        ASSERT_TRUE(spinUntil([&] { return markerRan; })) << c.name;
        // A block due before the marker would have run in the same pass.
        EXPECT_FALSE(delayedRan) << c.name;
        // The delayed block is still held rather than dropped or run, whatever the size of its
        // delay.
        EXPECT_EQ(queue->pendingCount(), 1u) << c.name;
    }
}

TEST(QtMainQueue, BlocksLeftWhenTheQueueGoesAreReleased) {
    const auto held = std::make_shared<int>(1);
    {
        QtMainQueue queue(std::make_shared<SystemClock>());
        queue.post([held] {}, std::chrono::hours(1));
        queue.post([held] {}, 0ms);
        EXPECT_EQ(queue.pendingCount(), 2u);
    }
    // Both blocks held copies of the pointer and neither ran, since no event loop was spun; a
    // count of 1 shows that destroying the queue freed them.
    EXPECT_EQ(held.use_count(), 1);
}
