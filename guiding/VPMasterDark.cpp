#include "guiding/VPMasterDark.h"

#include <utility>

#include "image/FITSImage.h"

void VPMasterDark::setFrame(std::shared_ptr<const FITSImage> dark) {
    std::lock_guard lock(mutex_);
    dark_ = std::move(dark);
}

std::shared_ptr<const FITSImage> VPMasterDark::frame() const {
    std::lock_guard lock(mutex_);
    return dark_;
}

void VPMasterDark::setInUse(bool inUse) {
    std::lock_guard lock(mutex_);
    inUse_ = inUse;
}

bool VPMasterDark::inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

bool VPMasterDark::applies() const {
    std::lock_guard lock(mutex_);
    return inUse_ && !collecting_ && dark_;
}

void VPMasterDark::setCollecting(bool collecting) {
    std::lock_guard lock(mutex_);
    collecting_ = collecting;
}

void VPMasterDark::applyTo(FITSImage& frame, const ImageRect& cameraFrame) const {
    std::shared_ptr<const FITSImage> dark;
    {
        std::lock_guard lock(mutex_);
        if (!inUse_ || collecting_) {
            return;
        }
        dark = dark_;
    }
    // The master dark is never changed once made: it is replaced as a whole, so
    // it is read outside the lock, and the camera's window is passed on rather than
    // set on it.
    if (dark) {
        frame.substractDarkFrame(*dark, cameraFrame);
    }
}
