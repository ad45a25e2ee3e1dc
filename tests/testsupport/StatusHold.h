#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "support/RunLoop.h"
#include "ui/PXStatusPacing.h"

// The most blocks the main queue runs while a test lets the status line's time
// pass: far more than any test needs, it only stops a line that keeps
// rescheduling itself for the same instant, which would hold the test clock
// there for ever.
inline constexpr size_t kStatusLineBlocks = 100000;

// Lets `duration` pass on the test clock, running what falls due meanwhile. A
// line that keeps rescheduling itself fails the test with a message, and what
// waits on the main queue is dropped: the rest of the test and its teardown,
// which run the queue without a bound, then end instead of running it for
// ever. True when the time passed.
inline bool runStatusLine(RunLoop& loop, Clock::Duration duration) {
    const bool passed = loop.runFor(duration, kStatusLineBlocks);
    EXPECT_TRUE(passed) << "the main queue ran " << kStatusLineBlocks
                        << " blocks without the test clock getting past them: the status line "
                           "keeps rescheduling itself";
    if (!passed) {
        loop.discardPending();
    }
    return passed;
}

// Lets the status line's hold (PXStatusPacing) pass: the line then shows the
// latest text of a peer that waited.
inline void passStatusHold(RunLoop& loop) {
    runStatusLine(loop, PXStatusPacing::holdTime);
}

// Lets the time pass in which a notice or an error is read (PXStatusPacing):
// the line then shows the loop's latest progress text that waited.
inline void passStatusReading(RunLoop& loop) {
    runStatusLine(loop, PXStatusPacing::readTime);
}
