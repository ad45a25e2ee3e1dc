#pragma once

#include <functional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "support/Clock.h"

// The body of a device's worker thread: logs "Thread for <description> started",
// then, until a stop is requested, runs one tick and sleeps one period through the
// current clock (the first tick runs at once), and logs "... finished" at the end.
void runTickLoop(std::string_view description, Clock::Duration period, std::stop_token stop,
                 const std::function<void()>& tick);

// Stops a device's worker thread and waits for it to end. Called on the worker
// itself (from a report it makes, or when its owner goes while it holds it), it
// only asks the worker to stop and leaves the join to the background queue: the
// worker must then touch nothing of its owner and end at once.
void stopWorkerThread(std::jthread& worker);
