#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "support/BackgroundQueue.h"
#include "support/Dispatch.h"
#include "tests/testsupport/Eventually.h"

// Holds the shared background queue while it lives: every worker the pool may
// have runs a block that waits until the hold is released, so that a block posted
// meanwhile waits in the queue. For a test that must do something before such a
// block runs (an abort before the start of the exposure it aborts). Nothing that
// the test does meanwhile may wait for the background queue.
class BackgroundQueueHold {
  public:
    // Returns once every worker holds (the test fails should they not within the
    // tests' limit). Start it with the queue idle: a block that runs long keeps
    // its worker from holding until it ends.
    BackgroundQueueHold() {
        const size_t workers = BackgroundQueue::shared().maxWorkers();
        for (size_t worker = 0; worker < workers; ++worker) {
            runInBackground([gate = gate_] { gate->hold(); });
        }
        std::unique_lock lock(gate_->mutex);
        EXPECT_TRUE(gate_->changed.wait_for(lock, kEventuallyLimit, [this, workers] {
            return gate_->holding == workers;
        })) << "the background queue's workers did not all hold";
    }
    ~BackgroundQueueHold() { release(); }
    BackgroundQueueHold(const BackgroundQueueHold&) = delete;
    BackgroundQueueHold& operator=(const BackgroundQueueHold&) = delete;

    // Lets the workers go on to the blocks waiting.
    void release() {
        {
            std::lock_guard lock(gate_->mutex);
            gate_->released = true;
        }
        gate_->changed.notify_all();
    }

  private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        size_t holding = 0;
        bool released = false;

        // A worker's block: held until the release, or the tests' limit.
        void hold() {
            std::unique_lock lock(mutex);
            ++holding;
            changed.notify_all();
            if (!changed.wait_for(lock, kEventuallyLimit, [this] { return released; })) {
                ADD_FAILURE() << "the background queue was held and never released";
            }
        }
    };

    const std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};
