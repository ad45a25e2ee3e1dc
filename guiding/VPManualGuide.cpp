// The manual guide panel: four slew buttons that pulse the current guide output
// once per preview frame while one is held, with the pulse length of the slider.
#include <cmath>

#include "guiding/VPGuiderController.h"
#include "support/Log.h"
#include "support/Settings.h"

namespace {

// The nearest multiple of 0.001, halves away from zero.
double toMilliseconds(double seconds) {
    return std::round(seconds * 1000) / 1000;
}

}  // namespace

void VPGuiderController::control() {
    savePreferences();
    manualControlPanel().makeKeyAndOrderFront();
}

void VPGuiderController::savePreferences() {
    manualControlPanel().setHidesOnDeactivate(standardDefaults()->boolForKey("hidePanels", true));
}

void VPGuiderController::setManualPulse(bool pressed, double ra, double dec) {
    // The release stops the pulses whatever became of the output meanwhile; a
    // press counts only while the output is usable. The slider is read at the
    // press.
    if (!pressed) {
        clearManualPulse();
    } else if (guiderConnected_) {
        manualRA_ = ra;
        manualDec_ = dec;
    }
}

void VPGuiderController::clearManualPulse() {
    manualRA_ = 0;
    manualDec_ = 0;
}

void VPGuiderController::slewUp(bool pressed) {
    setManualPulse(pressed, 0, pulse().doubleValue());
}

void VPGuiderController::slewDown(bool pressed) {
    setManualPulse(pressed, 0, -pulse().doubleValue());
}

void VPGuiderController::slewLeft(bool pressed) {
    setManualPulse(pressed, pulse().doubleValue(), 0);
}

void VPGuiderController::slewRight(bool pressed) {
    setManualPulse(pressed, -pulse().doubleValue(), 0);
}

void VPGuiderController::manualGuide() {
    // A hidden panel sends nothing, and a button it hid while held never sees
    // its release.
    if (!manualControlPanel().isVisible()) {
        clearManualPulse();
    }
    if (manualRA_ != 0 || manualDec_ != 0) {
        logFormat("slew %g %g", toMilliseconds(manualRA_), toMilliseconds(manualDec_));
    }
    guide(manualRA_, manualDec_);
}
