/*
 * Keeps a deque of owed exposures, oldest first, that add trims to eight. expire drops those whose
 * due time has passed. abortAnswered and abortsLapsed act only on entries marked aborting: they
 * move an entry to the reason the server's answer leaves, or drop it.
 */
#include "indi/devices/INDIOwedFrames.h"

#include <algorithm>
#include <utility>

std::optional<INDIOwedFrames::Owed> INDIOwedFrames::afterAbort(Owed owed, bool failed) {
    // The abort is answered, so its number no longer matches; Alert wins over an after-its-time
    // abort, which wins over queued.
    owed.abort = 0;
    if (failed) {
        owed.why = Why::ranOn;
    } else if (owed.abortedAfterItsTime) {
        owed.why = Why::readOut;
    } else if (owed.mayQueue) {
        owed.why = Why::queued;
    } else {
        return std::nullopt;
    }
    return owed;
}

void INDIOwedFrames::add(Owed owed) {
    owed_.push_back(std::move(owed));
    if (owed_.size() > kept) {
        owed_.pop_front();
    }
}

void INDIOwedFrames::expire(Clock::TimePoint now) {
    // An aborting entry outlives its until: only abortAnswered or abortsLapsed removes it.
    std::erase_if(owed_,
                  [&](const Owed& owed) { return owed.why != Why::aborting && now >= owed.until; });
}

INDIOwedFrames::Owed INDIOwedFrames::take(size_t index) {
    Owed owed = std::move(owed_[index]);
    owed_.erase(owed_.begin() + static_cast<std::ptrdiff_t>(index));
    return owed;
}

void INDIOwedFrames::abortAnswered(uint64_t abort, bool failed) {
    const auto it = std::find_if(owed_.begin(), owed_.end(), [&](const Owed& owed) {
        return owed.why == Why::aborting && owed.abort == abort;
    });
    if (it == owed_.end()) {
        return;
    }
    if (const auto left = afterAbort(*it, failed)) {
        *it = *left;
    } else {
        owed_.erase(it);
    }
}

void INDIOwedFrames::abortsLapsed(uint64_t upTo) {
    // Compared with <=, so lapsing up to 5 drops entries of aborts 3 and 5 but keeps 7.
    std::erase_if(
        owed_, [&](const Owed& owed) { return owed.why == Why::aborting && owed.abort <= upTo; });
}

void INDIOwedFrames::lateOnesRun() {
    for (Owed& owed : owed_) {
        if (owed.why == Why::late) {
            owed.why = Why::ranOn;
        }
    }
}
