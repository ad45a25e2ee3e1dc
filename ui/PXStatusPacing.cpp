#include "ui/PXStatusPacing.h"

#include <utility>

std::optional<std::string> PXStatusPacing::offer(std::string message, Kind kind,
                                                 Clock::TimePoint now) {
    switch (kind) {
        case Kind::own:
            waiting_.reset();
            return shown(std::move(message), now);
        case Kind::peerError:
            waiting_.reset();
            waitingErrors_.push_back(std::move(message));
            if (waitingErrors_.size() > errorsWaiting) {
                waitingErrors_.pop_front();
            }
            break;
        case Kind::peer:
            waiting_ = std::move(message);
            break;
    }
    return takeDue(now);
}

std::optional<std::string> PXStatusPacing::takeDue(Clock::TimePoint now) {
    if (heldUntil_ && now < *heldUntil_) {
        return std::nullopt;
    }
    if (!waitingErrors_.empty()) {
        std::string error = std::move(waitingErrors_.front());
        waitingErrors_.pop_front();
        return shown(std::move(error), now);
    }
    if (waiting_) {
        return shown(*std::exchange(waiting_, std::nullopt), now);
    }
    return std::nullopt;
}

std::optional<Clock::TimePoint> PXStatusPacing::nextChange() const {
    if (!waiting_ && waitingErrors_.empty()) {
        return std::nullopt;
    }
    return heldUntil_;
}

std::optional<std::string> PXStatusPacing::shown(std::string message, Clock::TimePoint now) {
    heldUntil_ = dueTime(now, holdTime);
    return message;
}
