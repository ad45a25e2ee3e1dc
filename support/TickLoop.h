#pragma once

#include <functional>
#include <stop_token>
#include <string_view>

#include "support/Clock.h"

// The body of a device's worker thread: logs "Thread for <description> started",
// then, until a stop is requested, runs one tick and sleeps one period through the
// current clock (the first tick runs at once), and logs "... finished" at the end.
void runTickLoop(std::string_view description, Clock::Duration period, std::stop_token stop,
                 const std::function<void()>& tick);
