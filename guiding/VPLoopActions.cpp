// The actions that start, switch, pause and stop the capture loop, and the
// subframe.
#include "guiding/VPCameraController.h"
#include "guiding/VPSubframe.h"

void VPCameraController::startUnlessRunning(bool stoppedAtPause) {
    // The mode changes: what the loop said of the last one no longer holds,
    // and on a new run, nor do the errors of the run that ended.
    dropWaitingStatus(!capturing_);
    if (abortedExposureOut()) {
        // The camera has one exposure at a time: the next starts when the
        // aborted one has ended, which would otherwise end the loop. Until then
        // the loop runs in the new mode, and Abort may stop it again.
        startAfterAbort_ = true;
        if (!capturing_) {
            ignoredStartLogged_ = false;
        }
        capturing_ = true;
        updateControls();
        return;
    }
    // A running loop only changes its mode; the frame in flight leads to the next
    // start. One that stopped at a pause has nothing in flight and starts again.
    if (!capturing_ || stoppedAtPause) {
        requestExposure(LoopStart::Begin);
    }
}

bool VPCameraController::abortedExposureOut() const {
    return exposureAborted_ && device_ && exposing_.lock() == device_;
}

void VPCameraController::startingAction(void (VPGuiderCalibration::*setMode)()) {
    commitDurationEdit();
    abort_ = false;
    const bool stopped = suspension_.clear().stopped;
    resetFrameRate();
    ((*calibration()).*setMode)();
    darkCollection_.stop();
    masterDark_.setCollecting(false);
    startUnlessRunning(stopped);
}

void VPCameraController::previewAction() {
    showStatus("Preview...");
    startingAction(&VPGuiderCalibration::stopGuiding);
}

void VPCameraController::calibrateAction() {
    // Said at once, as the other modes are: the first frame may come seconds
    // later, after an aborted exposure's end.
    showStatus("Calibrating...");
    startingAction(&VPGuiderCalibration::startCalibration);
}

void VPCameraController::guideAction() {
    showStatus("Guiding...");
    // Without a valid calibration the mode stays as it is.
    startingAction(&VPGuiderCalibration::startGuiding);
}

void VPCameraController::guide() {
    switch (guideButton().selectedSegment()) {
        case 0:
            previewAction();
            break;
        case 1:
            calibrateAction();
            break;
        case 2:
            guideAction();
            break;
        default:
            break;
    }
}

void VPCameraController::ditherAction() {
    const auto calibration = this->calibration();
    if (!calibration->isGuiding()) {
        return;
    }
    showStatus("Dithering...");
    calibration->dither();
}

void VPCameraController::abort() {
    showStatus("Aborted");
    if (!device_) {
        return;
    }
    // The exposure in flight now ends without its frame, and a start asked
    // before this Abort no longer follows it.
    if (exposing_.lock() == device_) {
        exposureAborted_ = true;
    }
    startAfterAbort_ = false;
    device_->abortExposure();
    // Its control update is posted and runs after this action.
    calibration()->stopGuiding();
    abort_ = true;
    const bool stopped = suspension_.clear().stopped;
    abortMenu().setEnabled(false);
    abortButton().setEnabled(false);
    statusImage().setStatus(PXStatusLight::Unavailable);
    clearFrameRate();
    if (stopped && capturing_) {
        // Nothing is in flight that could bring the stop request to a start.
        abort_ = false;
        endLoop();
    }
}

void VPCameraController::suspend(std::string text) {
    suspension_.suspend(std::move(text));
}

void VPCameraController::resume() {
    if (!suspension_.clear().stopped) {
        // Not suspended, or an exposure is still in flight: its frame leads to the
        // next start.
        return;
    }
    onMainQueue([](VPCameraController& self) {
        if (self.capturing_) {
            self.startExposure();
        }
    });
}

void VPCameraController::frame() {
    if (!device_) {
        return;
    }
    const auto image = imageController();
    if (const std::optional<ImageRect> drawn = image->subframe()) {
        const PXFrame frame = subframeForSelection(*drawn, device_->binning(), device_->frame(),
                                                   device_->resolution());
        device_->setFrame(frame);
        showStatus("Set frame [%d, %d]+[%d, %d]",
                   {frame.left, frame.top, frame.width, frame.height});
        image->clearSubframe();
    } else {
        const PXResolution sensor = device_->resolution();
        device_->setFrame({0, 0, sensor.width, sensor.height});
        showStatus("Reset frame");
        image->setZoomDivisor(1);
    }
    forgetGuideStar();
}
