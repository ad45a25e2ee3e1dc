/*
 * Runs a device worker's loop of tick and sleep, and ends such threads. stopWorkerThread joins the
 * worker when called from another thread. Called on the worker itself, it hands the join to
 * retireWorkerThread, which moves the thread into a shared pointer held by a background job.
 */
#include "support/TickLoop.h"

#include <memory>
#include <string>

#include "support/Dispatch.h"
#include "support/Log.h"

void runTickLoop(std::string_view description, Clock::Duration period, std::stop_token stop,
                 const std::function<void()>& tick) {
    logMessage("Thread for " + std::string(description) + " started");
    const auto clock = currentClock();
    while (!stop.stop_requested()) {
        tick();
        clock->sleepFor(period, stop);
    }
    logMessage("Thread for " + std::string(description) + " finished");
}

void stopWorkerThread(std::jthread& worker) {
    if (!worker.joinable()) {
        return;
    }
    worker.request_stop();
    // A thread cannot join itself: std::jthread::join throws in that case, so the join is left to
    // the background queue instead.
    if (worker.get_id() != std::this_thread::get_id()) {
        worker.join();
        return;
    }
    retireWorkerThread(worker);
}

void retireWorkerThread(std::jthread& worker) {
    if (!worker.joinable()) {
        return;
    }
    worker.request_stop();
    auto thread = std::make_shared<std::jthread>(std::move(worker));
    runInBackground([thread] { thread->join(); });
}
