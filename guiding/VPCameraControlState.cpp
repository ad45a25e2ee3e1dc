// Enabling the camera controls from the state of the camera and of the capture.
#include "guiding/VPCameraController.h"

void VPCameraController::updateControls() {
    cameraPopup().setEnabled(!capturing_);
    if (device_) {
        binningPopup().setEnabled(cameraConnected_ && !capturing_ && darkCount_ == 0);
        durationCombo().setEnabled(cameraConnected_ && darkCount_ == 0);
        gainSlider().setEnabled(cameraConnected_ && gainEnabled_);
        gammaSlider().setEnabled(cameraConnected_ && gammaEnabled_);
        statusImage().setStatus(capturing_ ? PXStatusLight::PartiallyAvailable
                                           : PXStatusLight::Available);
    } else {
        binningPopup().setEnabled(false);
        durationCombo().setEnabled(false);
        gainText().setText("--");
        PXSlider& gain = gainSlider();
        gain.setEnabled(false);
        gain.setMinValue(0);
        gain.setMaxValue(100);
        gain.setDoubleValue(50);
        gammaText().setText("--");
        PXSlider& gamma = gammaSlider();
        gamma.setEnabled(false);
        gamma.setMinValue(1);
        gamma.setMaxValue(100);
        gamma.setDoubleValue(50);
        statusImage().setStatus(PXStatusLight::None);
        darkFrame_.reset();
    }
    server()->setGuide();
}

void VPCameraController::frameArrived(const std::shared_ptr<FITSImage>& image) {
    if (!image) {
        capturing_ = false;
        updateControls();
        return;
    }
    if (const auto imageController = imageController_.lock()) {
        imageController->view(image);
    }
}
