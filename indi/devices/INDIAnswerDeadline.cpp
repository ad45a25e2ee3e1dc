/*
 * Each request is numbered under the shared mutex, and a check for that number is scheduled on the
 * main queue. answered and cancel raise the settled mark to the latest request, so a check still
 * pending finds its request settled and does nothing.
 */
#include "indi/devices/INDIAnswerDeadline.h"

#include <algorithm>
#include <cmath>

#include "support/Dispatch.h"

void INDIAnswerDeadline::requested(double seconds, std::function<void()> overdue) {
    uint64_t request = 0;
    {
        std::lock_guard lock(state_->mutex);
        request = ++state_->requests;
    }
    // A negative, NaN or infinite wait runs the check at once.
    const double wait = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    // The lambda holds the State by shared pointer, so a check that runs after the object is gone
    // still has its counters.
    runOnMainQueueAfter(
        [state = state_, request, overdue = std::move(overdue)] {
            {
                std::lock_guard lock(state->mutex);
                // Example: request 3 with settled at 3 returns here. Once one request is reported,
                // later ones stay silent until answered clears the flag.
                if (request <= state->settled || state->reported) {
                    return;
                }
                state->reported = true;
            }
            // The callback runs after the lock is released, so it may call requested or answered
            // without locking the mutex twice.
            overdue();
        },
        wait);
}

void INDIAnswerDeadline::answered() {
    std::lock_guard lock(state_->mutex);
    state_->settled = state_->requests;
    state_->reported = false;
}

void INDIAnswerDeadline::cancel() {
    answered();
}

std::string indiNoConnectAnswerText(const std::string& alias) {
    return "No answer from " + alias + " " +
           std::to_string(static_cast<int>(indiRequestAnswerSeconds)) +
           " seconds after it was asked to connect";
}

std::string indiNoAbortAnswerText(const std::string& alias) {
    return "No answer from " + alias + " " +
           std::to_string(static_cast<int>(indiRequestAnswerSeconds)) +
           " seconds after it was asked to abort the exposure";
}

std::string indiNoPulseAnswerText(const std::string& alias) {
    return "No answer from " + alias + " " +
           std::to_string(static_cast<int>(indiPulseAnswerSeconds)) +
           " seconds after the guide pulse should have ended";
}
