/*
 * Runs a mount's one-second poll loop on a jthread, joining it when stopped from another thread
 * and detaching it when the poll stops itself.
 */
#include "drivers/mounts/MountPoll.h"

#include <chrono>

#include "support/TickLoop.h"

void MountPoll::startLoop(std::string description, std::function<void()> poll) {
    // A restart ends the previous loop first, so at most one poll thread runs.
    stop();
    thread_ = std::jthread(
        [description = std::move(description), poll = std::move(poll)](std::stop_token stop) {
            runTickLoop(description, std::chrono::seconds(1), stop, poll);
        });
}

void MountPoll::stop() {
    if (!thread_.joinable()) {
        return;
    }
    thread_.request_stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // The poll's loop ends as soon as this tick returns.
        thread_.detach();
    } else {
        thread_.join();
    }
}
