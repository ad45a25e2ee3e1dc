// The list of cameras that the drivers report, mirrored in the camera pop-up, and
// the texts that drivers and devices send.
#include <QApplication>
#include <algorithm>

#include "guiding/VPCameraController.h"
#include "support/Dispatch.h"

namespace {

using Cameras = std::vector<std::shared_ptr<PXCamera>>;

std::optional<size_t> indexOf(const Cameras& cameras, const std::shared_ptr<PXCamera>& camera) {
    const auto found = std::find(cameras.begin(), cameras.end(), camera);
    if (found == cameras.end()) {
        return std::nullopt;
    }
    return static_cast<size_t>(found - cameras.begin());
}

}  // namespace

void VPCameraController::cameraAdded(const std::shared_ptr<PXCamera>& camera) {
    {
        std::lock_guard lock(devicesMutex_);
        if (indexOf(devices_, camera)) {
            return;
        }
        devices_.push_back(camera);
    }
    const std::string name = camera->name();
    cameraPopup().addItem(QString::fromStdString(name));
    server()->defCamera();
    showStatus("%@ detected", {name});
}

void VPCameraController::cameraRemoved(const std::shared_ptr<PXCamera>& camera) {
    if (camera == device_) {
        // The exposure loop ends on the missing frame, then the camera's
        // disconnection is handled as if it had reported it.
        onMainQueue([](VPCameraController& self) { self.frameArrived(nullptr); });
        onMainQueue([camera](VPCameraController& self) { self.cameraDidDisconnect(camera); });
        device_.reset();
        cameraPopup().setCurrentIndex(0);
        cameraSelected();
    }
    // The pop-up entry of a camera sits at its index in the list plus one, so the
    // two are removed together by identity: cameras with equal names stay apart.
    std::optional<size_t> index;
    {
        std::lock_guard lock(devicesMutex_);
        index = indexOf(devices_, camera);
        if (!index) {
            return;
        }
        devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(*index));
    }
    QComboBox& popup = cameraPopup();
    popup.removeItem(static_cast<int>(*index) + 1);
    if (popup.currentIndex() >= 0) {
        cameraIndex_ = popup.currentIndex();
    }
    server()->defCamera();
    showStatus("%@ removed", {camera->name()});
}

void VPCameraController::deviceReported(bool error, const std::string& message) {
    // The text may come from a remote device: it is shown as it is, never as a format.
    showStatus(message);
    if (error) {
        // A frame still in flight would carry the loop on; the stop request makes
        // the start it leads to end the loop instead.
        abort_ = abort_ || capturing_;
        endLoop();
        statusImage().setStatus(PXStatusLight::None);
        QApplication::beep();
    }
}
