/*
 * Queues blocks in a shared Lane that has at most one background runner: post starts one only when
 * the running flag was clear, and run clears it under the same lock once the deque is empty, so no
 * queued block is left without a runner.
 */
#include "support/SerialBackgroundQueue.h"

#include <exception>
#include <utility>

#include "support/Log.h"

void SerialBackgroundQueue::post(Block block) {
    bool start = false;
    {
        std::lock_guard lock(lane_->mutex);
        lane_->blocks.push_back(std::move(block));
        start = !std::exchange(lane_->running, true);
    }
    if (start) {
        runInBackground([lane = lane_] { run(lane); });
    }
}

void SerialBackgroundQueue::run(const std::shared_ptr<Lane>& lane) {
    for (;;) {
        Block block;
        {
            std::lock_guard lock(lane->mutex);
            if (lane->blocks.empty()) {
                lane->running = false;
                return;
            }
            block = std::move(lane->blocks.front());
            lane->blocks.pop_front();
        }
        // A throwing block is logged and the loop goes on, so one failure neither stops later
        // blocks nor leaves running set.
        try {
            block();
        } catch (const std::exception& error) {
            logFormat("Background block failed: %s", error.what());
        } catch (...) {
            logMessage("Background block failed with an unknown error");
        }
    }
}
