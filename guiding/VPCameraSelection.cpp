// Selecting and connecting the camera, its connection reports, and the image scale
// derived from it.
#include <cmath>

#include "guiding/VPCameraController.h"
#include "support/Dispatch.h"
#include "support/SettingLimits.h"
#include "support/Settings.h"

void VPCameraController::cameraSelected() {
    forgetGuideStar();
    if (device_) {
        // The camera's connection ends here. Its reports of it arrive later, from a
        // camera that is no longer selected, so what they would clear is cleared now.
        endConnection();
        device_->disconnect();
        device_.reset();
    }
    QComboBox& popup = cameraPopup();
    const int index = popup.currentIndex();
    if (index >= 0) {
        // The INDI device publishes the new choice: no camera is idle, a camera
        // busy until it reports that it is connected. Published with the previous
        // index, choosing no camera would stay busy, as nothing publishes again.
        cameraTitle_ = popup.itemText(index).toStdString();
        cameraIndex_ = index;
    }
    server()->setCamera();
    updateControls();
    if (index >= 0) {
        showStatus("%@ selected", {cameraTitle_});
        if (auto camera = devices_.deviceAt(index)) {
            device_ = std::move(camera);
        }
        if (device_) {
            connectCamera();
        }
    }
    setResolution();
}

void VPCameraController::endConnection() {
    endCameraConnection();
    cameraConnected_ = false;
    gainEnabled_ = false;
    gammaEnabled_ = false;
    abort_ = true;
    exposing_.reset();
    if (capturing_) {
        // A camera let go reports no more frames, and one it sent before is
        // dropped: nothing would bring the stop request to a start.
        calibration()->stopGuiding();
        endLoop();
    }
}

void VPCameraController::connectionReported(const std::shared_ptr<PXCamera>& camera,
                                            bool connected) {
    // A camera that was selected before reports late, after the selection it
    // belonged to has ended: taken for the selected camera, its connection would
    // fill the controls with its values, and its disconnection would then drop
    // the camera chosen since.
    if (camera != device_) {
        if (!connected) {
            previousCameraDidDisconnect(camera);
        }
        return;
    }
    if (connected) {
        cameraDidConnect(camera);
    } else {
        cameraDidDisconnect(camera);
    }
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
    showStatus(PXStatusPeer{camera->name()}, "%@ connected", {camera->name()});
    // A camera that opens in the background knows its pixel size only now.
    setResolution();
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
    calibration()->stopGuiding();
    abort_ = true;
    withdrawGuideOutput(camera);
    showStatus(PXStatusPeer{camera->name()}, "%@ disconnected", {camera->name()});
    setDark();
    updateControls();
    server()->setCamera();
}

void VPCameraController::endedConnectionDidDisconnect(const std::shared_ptr<PXCamera>& camera) {
    // The camera chosen again has reported its new connection: that connection
    // keeps the guide port, and the camera is not disconnected.
    if (camera == device_ && cameraConnected_) {
        return;
    }
    previousCameraDidDisconnect(camera);
}

void VPCameraController::previousCameraDidDisconnect(const std::shared_ptr<PXCamera>& camera) {
    withdrawGuideOutput(camera);
    showStatus(PXStatusPeer{camera->name()}, "%@ disconnected", {camera->name()});
}

void VPCameraController::forgetGuideStar() {
    const auto calibration = this->calibration();
    if (calibration->isCalibrating() || calibration->isGuiding()) {
        calibration->stopGuiding();
    }
    imageController()->forgetStar();
    updateControls();
}

void VPCameraController::withdrawGuideOutput(const std::shared_ptr<PXCamera>& camera) {
    if (camera->hasGuiderPort()) {
        if (auto guiderController = guiderController_.lock()) {
            runOnMainQueue(
                [guiderController, camera] { guiderController->removeGuideOutput(camera); });
        }
    }
}

void VPCameraController::setResolution() {
    Settings& settings = *standardDefaults();
    const double focalLength = boundedSetting(settings, "focalLengthText", 0);
    // Only a focal length and a pixel size that are both known, finite and above
    // 0 give an image scale; without one every error is shown in pixels.
    const PXPizelSize pixelSize = device_ ? device_->pixelSize() : PXPizelSize{};
    const bool known = focalLength > 0 && pixelSize.width > 0 && pixelSize.height > 0;
    const double resolution =
        known ? (pixelSize.width + pixelSize.height) * 103 / focalLength : 0.0;
    if (known && std::isfinite(resolution)) {
        settings.setDouble("resolution", resolution);
    } else {
        settings.removeObjectForKey("resolution");
    }
    settings.synchronize();
    // Every label of an error says the unit the scale gives, from now on.
    server()->setErrorUnit();
    calibration()->imageScaleChanged();
    if (const auto graphs = graphsController_.lock()) {
        graphs->errorScaleChanged();
    }
}
