#include "support/TickLoop.h"

#include <string>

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
