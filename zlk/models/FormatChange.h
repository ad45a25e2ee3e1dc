#pragma once

#include "zlk/CameraBase.h"
#include "zlk/ZlkTypes.h"

// A format change (window, bin, output type) where a capture may run. A capture
// reads frames of the size it started with, so a running one, and a snap whose
// frame of the old format is still unread, is stopped around the change and
// started again in its mode (CCameraBase::Reconfigure); otherwise `apply` runs
// alone. `fits`, called under the control lock, says whether the format can be
// taken at all: one that cannot leaves the camera and its capture alone (false).
// `apply` takes the control lock itself and returns whether it took the format;
// the result is that. Inside another Reconfigure's `apply` the capture is
// already stopped and `apply` runs alone, so a setter that reconfigures may call
// the model's SetResolution there.
template <class Fits, class Apply>
bool ChangeFormat(CCameraBase& camera, Fits fits, Apply apply) {
    {
        auto lock = camera.LockControls();
        if (!fits()) {
            return false;
        }
    }
    const bool unreadSnap = camera.snapMode && camera.ExposureStatus() == kExpSuccess;
    if (!camera.captureRunning && !unreadSnap) {
        return apply();
    }
    bool taken = false;
    camera.Reconfigure([&] { taken = apply(); });
    return taken;
}
