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

// Asks a device's worker thread to stop and leaves the wait for its end to the
// background queue, from any thread: for a disconnect or a connect, which must
// not wait for a report the worker is making (its delegate may wait for that very
// call). The worker may still be in a tick then: it holds its owner for each tick
// only, and a tick that begins once the stop has been asked for does nothing.
void retireWorkerThread(std::jthread& worker);
