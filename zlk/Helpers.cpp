/*
 * Reads the current clock's time since its epoch, truncated to whole milliseconds.
 */
#include "zlk/Helpers.h"

#include <chrono>

#include "support/Clock.h"

uint64_t GetTimeMs() {
    const auto sinceStart = currentClock()->now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}
