/*
 * Holds the installed main queue behind a mutex and forwards dispatch calls either to it or to the
 * shared background queue.
 */
#include "support/Dispatch.h"

#include <mutex>

#include "support/BackgroundQueue.h"
#include "support/Log.h"

namespace {

std::mutex& queueMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<MainQueue>& installedQueue() {
    static std::shared_ptr<MainQueue> queue;
    return queue;
}

}  // namespace

std::shared_ptr<MainQueue> setMainQueue(std::shared_ptr<MainQueue> queue) {
    std::lock_guard lock(queueMutex());
    // The swap happens under one lock, and returning the previous queue lets a test restore it.
    std::shared_ptr<MainQueue> previous = std::move(installedQueue());
    installedQueue() = std::move(queue);
    return previous;
}

std::shared_ptr<MainQueue> mainQueue() {
    std::lock_guard lock(queueMutex());
    return installedQueue();
}

void runOnMainQueueAfter(Block block, double delay) {
    // A copy is taken under the lock and posted to outside it, so the queue stays alive even if it
    // is replaced meanwhile.
    const std::shared_ptr<MainQueue> queue = mainQueue();
    if (!queue) {
        logMessage("No main queue: a posted block was dropped");
        return;
    }
    // Example: a delay of 0.25 becomes 250,000,000 ns.
    queue->post(std::move(block), secondsToDuration(delay));
}

void runInBackground(Block block) {
    BackgroundQueue::shared().post(std::move(block));
}

void drainBackgroundQueue() {
    BackgroundQueue::shared().drain();
}

bool drainBackgroundQueueWithin(std::chrono::nanoseconds limit) {
    return BackgroundQueue::shared().drain(limit);
}
