// Enabling the window's controls from the state of the camera and of the loop.
#include "guiding/VPCameraController.h"

// Recomputes every control from capturing_, abort_, the loop's modes and the devices. It finishes
// by calling the server's setGuide.
void VPCameraController::updateControls() {
    const auto calibration = this->calibration();
    const auto guider = guiderController();
    const VPGuidingModes& modes = calibration->modes();
    const bool calibrating = modes.isCalibrating;
    const bool guiding = modes.isGuiding;
    // Once Abort is asked, the loop only waits for its exposure to end: the
    // controls that show a running loop no longer do; those that must wait for
    // the exposure (the camera and its binning) still do.
    const bool running = capturing_ && !abort_;

    cameraPopup().setEnabled(!capturing_);
    // The guider gets two flags: the first holds while neither calibrating nor guiding, the second
    // only while capturing in that same still mode.
    guider->setControlsEnabled(!guiding && !calibrating, capturing_ && !calibrating && !guiding);
    calibration->setCalibrationControlsEnabled(!calibrating);

    PXSegmentedControl& segments = guideButton();
    // With a camera selected, each control follows connection and mode; without one, everything is
    // disabled and the camera's readings are reset.
    if (device_) {
        const bool connected = cameraConnected_;
        const auto image = imageController();
        const bool star = image->tracksStar();
        const bool stillMode = !guiding && !calibrating;
        const bool collecting = darkCollection_.collecting();
        // Binning waits for the capture to stop and for any dark collection to end.
        binningPopup().setEnabled(connected && !capturing_ && !collecting);
        durationCombo().setEnabled(connected && stillMode && !collecting);
        gainSlider().setEnabled(connected && gainEnabled_ && stillMode);
        gammaSlider().setEnabled(connected && gammaEnabled_ && stillMode);
        makeDarksMenu().setEnabled(connected && stillMode);
        previewMenu().setEnabled(connected);
        calibrateMenu().setEnabled(connected && guider->guiderConnected() && star);
        // The guide menu follows guideRefusal, so the menu and the refusal text agree.
        guideMenu().setEnabled(!guideRefusal());
        ditherMenu().setEnabled(connected && guiding && !modes.isDithering);
        segments.setEnabled(true);
        // Segments 0, 1 and 2 mirror the preview, calibrate and guide menus.
        segments.setEnabled(previewMenu().isEnabled(), 0);
        segments.setEnabled(calibrateMenu().isEnabled(), 1);
        segments.setEnabled(guideMenu().isEnabled(), 2);
        // After Abort, running is false, so no segment stays selected while the last exposure
        // ends.
        segments.setSelected(running && stillMode, 0);
        segments.setSelected(running && calibrating, 1);
        segments.setSelected(running && guiding, 2);
        abortMenu().setEnabled(connected && running);
        abortButton().setEnabled(connected && running);
        frameMenu().setEnabled(connected && device_->canSubframe() && image->current() != nullptr &&
                               stillMode);
        frameButton().setEnabled(frameMenu().isEnabled());
        // Running gives PartiallyAvailable; capturing after Abort gives Unavailable; idle gives
        // Available.
        statusImage().setStatus(running      ? PXStatusLight::PartiallyAvailable
                                : capturing_ ? PXStatusLight::Unavailable
                                             : PXStatusLight::Available);
    } else {
        binningPopup().setEnabled(false);
        durationCombo().setEnabled(false);
        gainText().setText("--");
        PXSlider& gain = gainSlider();
        gain.setEnabled(false);
        // With no camera, the sliders fall back to fixed ranges, 0 to 100 for gain and 1 to 100
        // for gamma, both at 50.
        gain.setMinValue(0);
        gain.setMaxValue(100);
        gain.setDoubleValue(50);
        gammaText().setText("--");
        PXSlider& gamma = gammaSlider();
        gamma.setEnabled(false);
        gamma.setMinValue(1);
        gamma.setMaxValue(100);
        gamma.setDoubleValue(50);
        for (QAction* menu :
             {&makeDarksMenu(), &useDarksMenu(), &previewMenu(), &calibrateMenu(), &guideMenu()}) {
            menu->setEnabled(false);
        }
        for (int segment = 0; segment < 3; ++segment) {
            segments.setSelected(false, segment);
            segments.setEnabled(false, segment);
        }
        for (QAction* menu : {&ditherMenu(), &abortMenu(), &frameMenu()}) {
            menu->setEnabled(false);
        }
        abortButton().setEnabled(false);
        frameButton().setEnabled(false);
        statusImage().setStatus(PXStatusLight::None);
        clearFrameRate();
        // No master dark frame is kept while no camera is selected.
        masterDark_.setFrame(nullptr);
    }
    server()->setGuide();
}

// The checks run in order and the first failure wins: with no camera and no calibration, the text
// is "no camera connected". The result is nullopt only when guiding can start.
std::optional<std::string> VPCameraController::guideRefusal() const {
    if (!device_ || !cameraConnected_) {
        return "no camera connected";
    }
    if (!guiderController()->guiderConnected()) {
        return "no guide output connected";
    }
    if (!calibration()->isValid()) {
        return "no calibration";
    }
    if (!imageController()->tracksStar()) {
        return "no guide star selected";
    }
    return std::nullopt;
}
