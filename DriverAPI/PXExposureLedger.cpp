/*
 * Updates the ledger's counters, each of which only grows, and reports ends without a frame.
 */
#include "DriverAPI/PXExposureLedger.h"

#include <algorithm>

#include "DriverAPI/CameraAPI.h"

bool PXExposureLedger::abort() {
    if (!inFlight()) {
        return false;
    }
    // Every exposure numbered up to the latest start counts as aborted, including those already
    // ended.
    aborted_ = started_;
    return true;
}

uint64_t PXExposureLedger::takeEndsUpTo(Exposure exposure) {
    // Only exposures started can end.
    exposure = std::min(exposure, started_);
    if (exposure <= ended_) {
        return 0;
    }
    const uint64_t count = exposure - ended_;
    ended_ = exposure;
    return count;
}

PXExposureLedger::Exposure PXExposureLedger::takeOldestUpTo(Exposure exposure) {
    if (ended_ >= std::min(exposure, started_)) {
        return 0;
    }
    return ++ended_;
}

bool PXExposureLedger::takeEndOf(Exposure exposure) {
    // Only the next exposure due to end qualifies, so ends stay in the order of the starts.
    if (exposure != ended_ + 1 || exposure > started_) {
        return false;
    }
    ended_ = exposure;
    return true;
}

void reportEndsWithoutImage(const std::shared_ptr<PXCameraDelegate>& delegate,
                            const std::shared_ptr<PXCamera>& camera, uint64_t count) {
    for (uint64_t end = 0; delegate && end < count; ++end) {
        delegate->cameraNotificationImage(camera, nullptr);
    }
}
