#include "DriverAPI/PXExposureLedger.h"

#include <algorithm>
#include <utility>

#include "DriverAPI/CameraAPI.h"

bool PXExposureLedger::abort() {
    if (!inFlight()) {
        return false;
    }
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

void reportDisconnection(const PXDisconnection& disconnection,
                         const std::shared_ptr<PXCamera>& camera) {
    reportEndsWithoutImage(disconnection.delegate, camera, disconnection.ends);
    if (disconnection.delegate) {
        disconnection.delegate->cameraNotificationConnected(camera, false);
    }
}

void finishReport(std::mutex& mutex, PXReportsUnderWay& reports,
                  const std::shared_ptr<PXCamera>& camera) {
    std::optional<PXDisconnection> disconnection;
    {
        std::lock_guard lock(mutex);
        disconnection = reports.end();
    }
    if (disconnection) {
        reportDisconnection(*disconnection, camera);
    }
}

std::optional<PXDisconnection> PXReportsUnderWay::end() {
    const auto reporter = std::find(threads_.begin(), threads_.end(), std::this_thread::get_id());
    if (reporter != threads_.end()) {
        threads_.erase(reporter);
    }
    if (!threads_.empty()) {
        return std::nullopt;
    }
    return takeLeft();
}

bool PXReportsUnderWay::leave(PXDisconnection& disconnection) {
    const auto caller = std::this_thread::get_id();
    const bool othersReport =
        std::any_of(threads_.begin(), threads_.end(),
                    [caller](std::thread::id each) { return each != caller; });
    if (!disconnection.delegate || left_ || !othersReport) {
        return false;
    }
    left_ = std::move(disconnection);
    return true;
}

std::optional<PXDisconnection> PXReportsUnderWay::takeLeft() {
    return std::exchange(left_, std::nullopt);
}
