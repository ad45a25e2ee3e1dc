/*
 * Decides for each offer whether a status message shows now or waits. Texts shown at once reset
 * the hold, and notices and peer errors also set the reading time, both in shown. Progress and
 * peer texts go into the one waiting slot and peer errors into a capped queue. takeDue releases
 * errors first and then the waiting text, once each one's time is reached.
 */
#include "ui/PXStatusPacing.h"

#include <utility>

std::optional<std::string> PXStatusPacing::offer(std::string message, Kind kind,
                                                 Clock::TimePoint now) {
    switch (kind) {
        case Kind::plain:
        case Kind::notice:
            waiting_.reset();
            return shown(std::move(message), kind, now);
        case Kind::progress:
            // Progress shows at once only when no error waits and no notice or error is still
            // being read; otherwise it replaces whatever text waited.
            if (waitingErrors_.empty() && !(readUntil_ && now < *readUntil_)) {
                waiting_.reset();
                return shown(std::move(message), kind, now);
            }
            waiting_ = Waiting{std::move(message), kind};
            break;
        case Kind::peerError:
            waiting_.reset();
            waitingErrors_.push_back(std::move(message));
            // With errorsWaiting at 4, a fifth waiting error pushes out the oldest one.
            if (waitingErrors_.size() > errorsWaiting) {
                waitingErrors_.pop_front();
            }
            break;
        case Kind::peer:
            waiting_ = Waiting{std::move(message), kind};
            break;
    }
    return takeDue(now);
}

std::optional<std::string> PXStatusPacing::takeDue(Clock::TimePoint now) {
    if (!waitingErrors_.empty()) {
        if (heldUntil_ && now < *heldUntil_) {
            return std::nullopt;
        }
        std::string error = std::move(waitingErrors_.front());
        waitingErrors_.pop_front();
        return shown(std::move(error), Kind::peerError, now);
    }
    if (!waiting_) {
        return std::nullopt;
    }
    if (const auto due = dueOfWaiting(); due && now < *due) {
        return std::nullopt;
    }
    Waiting waiting = *std::exchange(waiting_, std::nullopt);
    return shown(std::move(waiting.message), waiting.kind, now);
}

std::optional<Clock::TimePoint> PXStatusPacing::nextChange() const {
    if (!waitingErrors_.empty()) {
        return heldUntil_;
    }
    if (!waiting_) {
        return std::nullopt;
    }
    return dueOfWaiting();
}

const std::string* PXStatusPacing::latestWaiting() const {
    if (waiting_) {
        return &waiting_->message;
    }
    return waitingErrors_.empty() ? nullptr : &waitingErrors_.back();
}

std::optional<Clock::TimePoint> PXStatusPacing::dueOfWaiting() const {
    // A peer's text waits for the hold; the loop's progress for the reading.
    if (waiting_ && waiting_->kind == Kind::progress) {
        // With no reading time set, a waiting progress text is due at once, even inside the hold
        // that peer texts wait for.
        return readUntil_.value_or(Clock::TimePoint::min());
    }
    return heldUntil_;
}

std::optional<std::string> PXStatusPacing::shown(std::string message, Kind kind,
                                                 Clock::TimePoint now) {
    heldUntil_ = dueTime(now, holdTime);
    const bool toBeRead = kind == Kind::notice || kind == Kind::peerError;
    // Plain, progress and peer texts clear the reading time, so a later progress text no longer
    // waits for an earlier notice.
    readUntil_ = toBeRead ? std::optional(dueTime(now, readTime)) : std::nullopt;
    return message;
}
