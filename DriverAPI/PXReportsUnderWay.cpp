/*
 * Makes disconnection reports and decides whether a disconnect must leave them to threads that are
 * still reporting.
 */
#include "DriverAPI/PXReportsUnderWay.h"

#include <algorithm>

#include "DriverAPI/CameraAPI.h"
#include "DriverAPI/PXExposureLedger.h"

void reportDisconnection(const PXDisconnection& disconnection,
                         const std::shared_ptr<PXCamera>& camera) {
    // Ends come before the disconnection, as the startExposure rule requires.
    reportEndsWithoutImage(disconnection.delegate, camera, disconnection.ends);
    if (disconnection.delegate) {
        disconnection.delegate->cameraNotificationConnected(camera, false);
    }
}

void PXReportsUnderWay::made(const std::shared_ptr<PXCamera>& camera) {
    std::optional<PXDisconnection> disconnection;
    {
        std::lock_guard lock(lock_);
        // A thread can be counted several times, and each call to made removes only one of its
        // counts.
        const auto reporter =
            std::find(threads_.begin(), threads_.end(), std::this_thread::get_id());
        if (reporter != threads_.end()) {
            threads_.erase(reporter);
        }
        // Only the last report under way takes the left disconnection, and the exchange ensures
        // that it is made once.
        if (threads_.empty()) {
            disconnection = std::exchange(left_, std::nullopt);
        }
    }
    if (disconnection) {
        reportDisconnection(*disconnection, camera);
    }
}

bool PXReportsUnderWay::leaveLocked(PXDisconnection& disconnection) {
    const auto caller = std::this_thread::get_id();
    const bool othersReport =
        std::any_of(threads_.begin(), threads_.end(),
                    [caller](std::thread::id each) { return each != caller; });
    // Reports on the calling thread alone do not delay it, so a disconnect from inside its own
    // report makes its reports at once.
    if (!disconnection.delegate || left_ || !othersReport) {
        return false;
    }
    left_ = std::move(disconnection);
    return true;
}
