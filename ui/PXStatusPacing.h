#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "support/Clock.h"

// How fast the status line changes: at a rate a person can read, however fast
// peers send their texts, without losing the last text or an error.
//
// Every message the line shows is held for `holdTime` against the texts of
// peers; the program's own texts (the answers to the user and the loop's
// progress) are shown at once. Texts of peers (devices, drivers, INDI servers
// and clients) wait while a shown message is held, and when the hold ends the
// latest of them is shown. Errors of peers wait apart, in order, and each is
// shown for a whole hold before the texts that came after it; they wait behind
// the program's own texts too. Of more than `errorsWaiting` errors waiting, the
// oldest give way. A text that is no error is not shown when a later text or
// error is shown first.
//
// Plain logic on the caller's clock readings: the caller shows what offer and
// takeDue return, and calls takeDue again at nextChange. Not thread-safe.
class PXStatusPacing {
  public:
    static constexpr Clock::Duration holdTime = std::chrono::seconds(1);
    static constexpr size_t errorsWaiting = 4;

    enum class Kind { own, peer, peerError };

    // The message to show now, or nothing when it waits (then it is the one
    // shown when the hold ends, unless a later one takes its place).
    std::optional<std::string> offer(std::string message, Kind kind, Clock::TimePoint now);

    // The waiting message to show at `now`, when the hold has ended.
    std::optional<std::string> takeDue(Clock::TimePoint now);

    // When a waiting message is due; nothing when none waits.
    std::optional<Clock::TimePoint> nextChange() const;

  private:
    std::optional<std::string> shown(std::string message, Clock::TimePoint now);

    std::optional<Clock::TimePoint> heldUntil_;
    std::optional<std::string> waiting_;
    std::deque<std::string> waitingErrors_;
};
