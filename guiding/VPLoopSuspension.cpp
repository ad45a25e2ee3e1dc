/*
 * Keeps the pause text and the stopped flag under one mutex, so each call sees and changes both
 * together.
 */
#include "guiding/VPLoopSuspension.h"

#include <utility>

void VPLoopSuspension::suspend(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

std::optional<std::string> VPLoopSuspension::holdStart() {
    std::lock_guard lock(mutex_);
    // A start that finds the text records the stop, and one that finds none clears it.
    stopped_ = text_.has_value();
    return text_;
}

VPLoopSuspension::Cleared VPLoopSuspension::clear() {
    std::lock_guard lock(mutex_);
    const Cleared cleared{text_.has_value(), stopped_};
    text_.reset();
    stopped_ = false;
    return cleared;
}

void VPLoopSuspension::forgetStop() {
    std::lock_guard lock(mutex_);
    stopped_ = false;
}

std::optional<std::string> VPLoopSuspension::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}
