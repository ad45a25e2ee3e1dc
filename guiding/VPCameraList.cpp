// The list of cameras that the drivers report, mirrored in the camera pop-up, and
// the texts that drivers and devices send.
#include <QApplication>
#include <algorithm>

#include "guiding/VPCameraController.h"
#include "support/Dispatch.h"

void VPCameraController::listChanged(std::shared_ptr<PXCamera> camera, bool added,
                                     std::string driver) {
    if (listChanges_.record(std::move(camera), added, std::move(driver))) {
        onMainQueue([](VPCameraController& self) { self.applyListChanges(); });
    }
}

void VPCameraController::applyListChanges() {
    const bool changed = listChanges_.apply(
        [this](const std::shared_ptr<PXCamera>& camera, const std::string& driver) {
            return cameraAdded(camera, driver);
        },
        [this](const std::shared_ptr<PXCamera>& camera, const std::string& driver) {
            return cameraRemoved(camera, driver);
        });
    // The clients learn the new list once, however many cameras came and went.
    if (changed) {
        server()->defCamera();
    }
}

bool VPCameraController::cameraAdded(const std::shared_ptr<PXCamera>& camera,
                                     const std::string& driver) {
    if (!devices_.add(cameraPopup(), camera)) {
        return false;
    }
    followTitle();
    showStatus(PXStatusPeer{driver}, "%@ detected", {camera->name()});
    return true;
}

bool VPCameraController::cameraRemoved(const std::shared_ptr<PXCamera>& camera,
                                       const std::string& driver) {
    if (camera == device_) {
        // The selection ends as another selection would end it, without asking the
        // camera that is gone to disconnect; calibration and guiding stop. Its
        // disconnection is then handled as that of a camera no longer selected, so
        // that a camera chosen before that runs keeps its selection.
        endConnection();
        calibration()->stopGuiding();
        onMainQueue(
            [camera](VPCameraController& self) { self.previousCameraDidDisconnect(camera); });
        device_.reset();
        cameraPopup().setCurrentIndex(0);
        cameraSelected();
        setDark();
    }
    QComboBox& popup = cameraPopup();
    if (!devices_.remove(popup, camera)) {
        return false;
    }
    if (popup.currentIndex() >= 0) {
        cameraIndex_ = popup.currentIndex();
    }
    followTitle();
    showStatus(PXStatusPeer{driver}, "%@ removed", {camera->name()});
    return true;
}

void VPCameraController::followTitle() {
    if (const auto title = device_ ? devices_.titleOf(device_) : std::nullopt) {
        cameraTitle_ = *title;
    }
}

void VPCameraController::deviceReported(const std::shared_ptr<PXDevice>& device, bool error,
                                        const std::string& message, PXExposureEnded ended) {
    // The text may come from a remote device: it is shown as it is, never as a format.
    showStatus(PXStatusPeer{device ? device->name() : std::string(), error}, message);
    if (error) {
        // Only an error that ended the exposure (a refused or failed start, a
        // failed read) lets the next action start a new one; after any other the
        // exposure still runs, and its own end leads on.
        if (ended == PXExposureEnded::yes && device && exposing_.lock() == device) {
            exposing_.reset();
        }
        // A frame still in flight would carry the loop on; the stop request makes
        // the start it leads to end the loop instead.
        abort_ = abort_ || capturing_;
        endLoop();
        statusImage().setStatus(PXStatusLight::None);
        QApplication::beep();
    }
}
