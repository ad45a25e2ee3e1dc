#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "support/Clock.h"

// How fast the status line changes: at a rate a person can read, however fast
// peers send their texts and the capture loop its frames, without losing the
// last text or an error.
//
// Three kinds of text come from the program itself, all shown at once unless
// said otherwise. A plain text says what the program did or does now (a
// selection, a zoom, the loop's mode): the next text may take its place at
// once. A notice is one the user must be able to read (a refusal, an error the
// program found, an awaited event such as "Dithering started" or "Calibration
// done"): it is read for `readTime` from when it is shown, and so is an error
// of a peer. A progress text is one the capture loop says again with every
// frame ("Guiding...", the steps or dark frames left): while a notice or an
// error is being read, or errors wait, the latest waits until they have had
// their time. When a new run of the capture loop begins, the errors of peers
// that still wait are of the run that ended, and go (dropWaitingErrors).
//
// Every message the line shows is held for `holdTime` against the texts of
// peers (devices, drivers, INDI servers and clients): they wait while it is
// held, and when the hold ends the latest of them is shown. Errors of peers
// wait apart, in order, and each is shown for a whole hold before the texts
// that came after it; they wait behind the program's texts too. Of more than
// `errorsWaiting` errors waiting, the oldest give way. A text that is no error
// is not shown when a later text or error is shown first; of the texts that
// are no errors one waits at a time, the latest.
//
// Plain logic on the caller's clock readings: the caller shows what offer and
// takeDue return, and calls takeDue again at nextChange. Not thread-safe.
class PXStatusPacing {
  public:
    static constexpr Clock::Duration holdTime = std::chrono::seconds(1);
    static constexpr Clock::Duration readTime = std::chrono::seconds(4);
    static constexpr size_t errorsWaiting = 4;

    enum class Kind { plain, notice, progress, peer, peerError };

    // The message to show now, or nothing when it waits (then it is the one
    // shown when it is due, unless a later one takes its place).
    std::optional<std::string> offer(std::string message, Kind kind, Clock::TimePoint now);

    // The waiting message that is due at `now`, if any.
    std::optional<std::string> takeDue(Clock::TimePoint now);

    // When a waiting message is due; nothing when none waits.
    std::optional<Clock::TimePoint> nextChange() const;

    // The waiting message that was offered last, which the line shows last
    // unless a later one takes its place; nullptr when none waits. An error
    // offered drops the text that waits and is no error, so such a text is
    // always later than the errors that wait.
    const std::string* latestWaiting() const;
    // Whether a message of the kind is shown as it is offered, whatever waits.
    static bool shownAtOnce(Kind kind) { return kind == Kind::plain || kind == Kind::notice; }

    // Drops the errors of peers that wait: a new run of the loop begins.
    void dropWaitingErrors() { waitingErrors_.clear(); }
    // Drops the loop's progress text that waits: the mode it told of has
    // changed or ended.
    void dropWaitingProgress() {
        if (waiting_ && waiting_->kind == Kind::progress) {
            waiting_.reset();
        }
    }

  private:
    struct Waiting {
        std::string message;
        Kind kind;
    };

    std::optional<std::string> shown(std::string message, Kind kind, Clock::TimePoint now);
    // When the waiting text that is no error is due.
    std::optional<Clock::TimePoint> dueOfWaiting() const;

    std::optional<Clock::TimePoint> heldUntil_;
    // While the message shown is a notice or an error still being read.
    std::optional<Clock::TimePoint> readUntil_;
    std::optional<Waiting> waiting_;
    std::deque<std::string> waitingErrors_;
};
