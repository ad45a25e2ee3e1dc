// The capture loop: the start of each exposure and the stages of its frame.
#include <QLocale>
#include <utility>

#include "guiding/VPCameraController.h"
#include "guiding/VPNumberField.h"
#include "support/Dispatch.h"
#include "support/Log.h"

void VPCameraController::startExposure() {
    requestExposure(LoopStart::Continue);
}

void VPCameraController::requestExposure(LoopStart start) {
    // On the caller's thread: the main queue, the end of a guide pulse, or a
    // remote client's thread.
    if (const auto text = suspension_.holdStart()) {
        postStatus(*text);
        return;
    }
    if (const auto rate = frameRate_.countStart(currentClock()->now())) {
        onMainQueue([rate = *rate](VPCameraController& self) { self.showFrameRate(rate); });
    }
    onMainQueue([start](VPCameraController& self) { self.startExposureOnMainQueue(start); });
}

void VPCameraController::showFrameRate(double rate) {
    frameRateShown_ = true;
    server()->setFPS(rate);
    fps().setText(QLocale().toString(rate, 'f', 2));
}

void VPCameraController::clearFrameRate() {
    fps().setText("N/A");
    if (frameRateShown_) {
        frameRateShown_ = false;
        server()->setFPS(0);
    }
}

void VPCameraController::resetFrameRate() {
    frameRate_.reset(currentClock()->now());
}

std::optional<double> VPCameraController::durationEntered() const {
    const auto seconds = numberFromText(durationCombo().currentText());
    if (!seconds || *seconds < 0 || *seconds > kLongestDuration) {
        return std::nullopt;
    }
    return seconds;
}

void VPCameraController::startExposureOnMainQueue(LoopStart start) {
    const std::shared_ptr<PXCamera> camera = device_;
    if (camera && exposing_.lock() == camera) {
        // One exposure at a time: the frame in flight leads to the next start.
        if (start == LoopStart::Begin && !capturing_) {
            // The loop ended while the exposure was out (an error of another
            // device); an action begins it again with that exposure's frame.
            capturing_ = true;
            updateControls();
        } else {
            ignoreStart("an exposure is in flight");
        }
        return;
    }
    if (start == LoopStart::Continue && !capturing_) {
        // A late continuation, or a remote device's, once the loop has ended.
        ignoreStart("the capture loop is not running");
        return;
    }
    // A stop request, or a camera dropped since the start was posted, ends the loop.
    if (abort_ || !camera) {
        abort_ = false;
        endLoop();
        return;
    }
    // A duration that is not a number of seconds keeps the previous one.
    duration_ = durationEntered().value_or(duration_);
    PXProgressIndicator& progress = progressIndicator();
    progress.setMaxValue(duration_);
    progress.setDoubleValue(duration_);
    if (!capturing_) {
        ignoredStartLogged_ = false;
    }
    capturing_ = true;
    updateControls();
    exposureIsDark_ = darkCollection_.collecting();
    exposureDarkRun_ = darkCollection_.run();
    // Before the start: a camera may end the exposure from within it.
    exposing_ = camera;
    exposureAborted_ = false;
    camera->startExposure(duration_, exposureIsDark_, false);
}

void VPCameraController::ignoreStart(const char* reason) {
    if (!std::exchange(ignoredStartLogged_, true)) {
        logFormat("Exposure start ignored: %s", reason);
    }
}

void VPCameraController::endLoop() {
    capturing_ = false;
    startAfterAbort_ = false;
    // The mode and a dark collection end with the loop, so that the controls and
    // the guide state never show one that no longer runs; the action that starts
    // the loop again chooses them anew.
    if (const auto calibration = this->calibration(); calibration->modes() != VPGuidingModes{}) {
        calibration->stopGuiding();
    }
    darkCollection_.stop();
    masterDark_.setCollecting(false);
    dropWaitingStatus(false);
    clearFrameRate();
    suspension_.forgetStop();
    updateControls();
}

void VPCameraController::frameArrived(const std::shared_ptr<PXCamera>& camera,
                                      const std::shared_ptr<FITSImage>& image) {
    // The end of an exposure that was told to abort, and whether an action
    // asked for the next one since.
    bool startAsked = false;
    if (camera && exposing_.lock() == camera) {
        exposing_.reset();
        startAsked = exposureAborted_ && startAfterAbort_;
    }
    startAfterAbort_ = false;
    if (!image) {
        // The progress bar keeps its value.
        if (startAsked && capturing_ && !abort_) {
            // The abort's answer: the loop goes on in the mode asked since.
            requestExposure(LoopStart::Begin);
        } else {
            // The exposure failed, or was aborted with no start asked since.
            endLoop();
        }
        return;
    }
    if (exposureIsDark_) {
        // A dark frame is never shown nor measured. It goes to the collection
        // it was taken for, and nowhere once that one has ended: stopped by an
        // action or with the loop, it is not completed by a frame still out,
        // nor is one started since.
        if (darkCollection_.collecting() && darkCollection_.run() == exposureDarkRun_) {
            collectDark(image);
        } else {
            logMessage("Dark frame dropped: the collection it was taken for has ended");
        }
        if (capturing_) {
            startExposure();
        }
    } else if (darkCollection_.collecting()) {
        // The light frame in flight when Make Darks was chosen is no dark.
        startExposure();
    } else {
        // Through the background queue, so that the processing comes after the
        // main-queue work already waiting.
        runInBackground([self = shared_from_this(), image] {
            self->onMainQueue([image](VPCameraController& me) { me.processFrame(image); });
        });
    }
    progressIndicator().setDoubleValue(0);
}

void VPCameraController::processFrame(const std::shared_ptr<FITSImage>& image) {
    const bool found = imageController()->view(image) == VPTrackingResult::Found;
    // Exactly one step, and each ends by handing a pulse pair to the guide output,
    // which continues the loop.
    const auto calibration = this->calibration();
    if (calibration->isCalibrating() && found) {
        calibration->calibrate();
    } else if (calibration->isGuiding() && found) {
        calibration->guide();
    } else {
        guiderController()->manualGuide();
    }
    if (const auto graphs = graphsController_.lock()) {
        graphs->paintGraph();
    }
}
