/*
 * Records each confirmation as the latest state and schedules a report on the main queue, at most
 * one of each kind at a time.
 */
#include "indi/devices/INDIConnectionReports.h"

#include <utility>

#include "support/Dispatch.h"

void INDIConnectionReports::confirmed(bool connected, Report report) {
    {
        std::lock_guard lock(state_->mutex);
        state_->latest = connected;
        // A report of this kind already waits and reads the latest state when it runs, so this
        // confirmation needs no report of its own.
        if (std::exchange(state_->waiting[connected], true)) {
            return;
        }
    }
    runOnMainQueueAfter(
        [state = state_, connected, report = std::move(report)] {
            {
                std::lock_guard lock(state->mutex);
                state->waiting[connected] = false;
                if (state->latest != connected) {
                    return;
                }
            }
            report(connected);
        },
        connected ? connectedDelay : 0);
}
