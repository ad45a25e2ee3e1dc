#include "guiding/VPGuiderController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "DriverAPI/CameraAPI.h"
#include "guiding/VPCameraController.h"
#include "guiding/VPOutlets.h"
#include "support/Dispatch.h"

namespace {

constexpr VPOutlets kOutlets("VPGuiderController");

double finiteOrZero(double duration) {
    return std::isfinite(duration) ? duration : 0;
}

}  // namespace

VPGuiderController::VPGuiderController(VPGuiderControllerOutlets outlets)
    : cameraController_(std::move(outlets.cameraController)) {}

void VPGuiderController::addGuideOutput(const std::shared_ptr<PXDevice>& device) {
    if (std::find(devices_.begin(), devices_.end(), device) != devices_.end()) {
        return;
    }
    devices_.push_back(device);
}

void VPGuiderController::removeGuideOutput(const std::shared_ptr<PXDevice>& device) {
    if (device == device_) {
        selectOutput(nullptr);
    }
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

void VPGuiderController::selectOutput(const std::shared_ptr<PXDevice>& device) {
    const auto camera = cameraController();
    if (device_) {
        guiderConnected_ = false;
        // The pulses of a running loop went to this output.
        if (camera->capturing()) {
            camera->abort();
        }
        device_.reset();
    }
    camera->updateControls();
    if (device) {
        device_ = device;
        // A camera's guide port is connected with its camera.
        if (std::dynamic_pointer_cast<PXCamera>(device)) {
            guiderConnected_ = true;
        }
    }
    camera->updateControls();
}

void VPGuiderController::guide(double raDuration, double decDuration) {
    const double ra = finiteOrZero(raDuration);
    const double dec = finiteOrZero(decDuration);
    raValues_.push_back(ra);
    decValues_.push_back(dec);
    const auto guider = std::dynamic_pointer_cast<PXGuider>(device_);
    if (!guider || (ra == 0 && dec == 0)) {
        runOnMainQueue([camera = cameraController()] { camera->startExposure(); });
        return;
    }
    // The output reports the end of the pulse to its delegate, which starts the
    // next exposure: this controller for mounts, the camera controller for a
    // camera's guide port.
    guider->guide(ra, dec);
}

void VPGuiderController::manualGuide() {
    guide(manualRA_, manualDec_);
}

void VPGuiderController::guiderNotification(const std::shared_ptr<PXGuider>&, bool guiding) {
    if (!guiding) {
        cameraController()->startExposure();
    }
}

void VPGuiderController::clearHistories() {
    raValues_.clear();
    decValues_.clear();
}

void VPGuiderController::setControlsEnabled(bool outputChoice, bool slewButtons) {
    outputChoiceEnabled_ = outputChoice;
    slewButtonsEnabled_ = slewButtons;
}

std::shared_ptr<VPCameraController> VPGuiderController::cameraController() const {
    return kOutlets.required(cameraController_, "cameraController");
}
