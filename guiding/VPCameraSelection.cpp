// Selecting and connecting the camera, its connection reports, and the image scale
// derived from it.
#include "guiding/VPCameraController.h"
#include "support/Dispatch.h"
#include "support/Settings.h"

void VPCameraController::cameraSelected() {
    if (device_) {
        // Cleared first, so that the disconnection the camera reports for this does
        // not drop the new selection.
        cameraConnected_ = false;
        device_->disconnect();
        device_.reset();
    }
    server()->setCamera();
    updateControls();
    QComboBox& popup = cameraPopup();
    const int index = popup.currentIndex();
    if (index >= 0) {
        cameraTitle_ = popup.itemText(index).toStdString();
        cameraIndex_ = index;
        showStatus("%@ selected", {cameraTitle_});
        if (index > 0) {
            std::lock_guard lock(devicesMutex_);
            if (static_cast<size_t>(index) <= devices_.size()) {
                device_ = devices_[static_cast<size_t>(index) - 1];
            }
        }
        if (device_) {
            // The camera answers with its connected report; the result is not used.
            device_->connect(shared_from_this());
        }
    }
    setResolution();
}

void VPCameraController::cameraDidConnect(const std::shared_ptr<PXCamera>& camera) {
    restoreCameraSettings(camera);
    abort_ = false;
    cameraConnected_ = true;
    if (camera->hasGuiderPort()) {
        if (auto guiderController = guiderController_.lock()) {
            runOnMainQueue(
                [guiderController, camera] { guiderController->addGuideOutput(camera); });
        }
    }
    showStatus("%@ connected", {camera->name()});
    setDark();
    updateControls();
    server()->setCamera();
}

void VPCameraController::cameraDidDisconnect(const std::shared_ptr<PXCamera>& camera) {
    if (cameraConnected_) {
        // An unexpected disconnection drops the selection.
        cameraPopup().setCurrentIndex(0);
        cameraSelected();
    }
    cameraConnected_ = false;
    gainEnabled_ = false;
    gammaEnabled_ = false;
    abort_ = true;
    if (camera->hasGuiderPort()) {
        if (auto guiderController = guiderController_.lock()) {
            runOnMainQueue(
                [guiderController, camera] { guiderController->removeGuideOutput(camera); });
        }
    }
    showStatus("%@ disconnected", {camera->name()});
    setDark();
    updateControls();
    server()->setCamera();
}

void VPCameraController::setResolution() {
    Settings& settings = *standardDefaults();
    const double focalLength = settings.doubleForKey("focalLengthText", 0);
    if (focalLength != 0 && device_) {
        const PXPizelSize pixelSize = device_->pixelSize();
        settings.setDouble("resolution", (pixelSize.width + pixelSize.height) * 103 / focalLength);
    } else {
        settings.removeObjectForKey("resolution");
    }
    settings.synchronize();
}
