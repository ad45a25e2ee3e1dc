#include "guiding/VPGuidingStep.h"

#include <cmath>
#include <numbers>
#include <optional>

#include "guiding/VPCalibrationSettings.h"
#include "support/SettingLimits.h"
#include "support/Settings.h"

namespace {

// The error to correct on one axis: none below the minimum, nothing (the frame is
// ignored) above the maximum.
std::optional<double> errorToCorrect(double error, double minError, double maxError) {
    if (minError > std::abs(error)) {
        return 0.0;
    }
    if (std::abs(error) > maxError) {
        return std::nullopt;
    }
    return error;
}

// The pulse that moves the star back by aggressiveness x error; none on an axis
// without a usable speed.
double correction(double error, double aggresivity, double speed) {
    return isUsableSpeed(speed) ? -aggresivity * error / speed : 0;
}

double limited(double duration, double maxPulse) {
    if (std::abs(duration) > maxPulse) {
        return duration > 0 ? maxPulse : -maxPulse;
    }
    return duration;
}

double withDecMode(double duration, double lastDuration, const VPGuidingParameters& parameters) {
    switch (static_cast<VPDecMode>(parameters.decMode)) {
        case VPDecMode::NorthOnly:
            return duration < 0 ? 0 : duration;
        case VPDecMode::SouthOnly:
            return duration > 0 ? 0 : duration;
        case VPDecMode::Off:
            return 0;
        case VPDecMode::Both:
        default:
            break;
    }
    // A reversal takes up the backlash first.
    if (!isUsableSpeed(parameters.decSpeed)) {
        return duration;
    }
    const double backlash = parameters.decBacklash / std::abs(parameters.decSpeed);
    if (duration > 0 && lastDuration < 0) {
        return duration + backlash;
    }
    if (duration < 0 && lastDuration > 0) {
        return duration - backlash;
    }
    return duration;
}

}  // namespace

void VPGuidingParameters::loadLimits(const Settings& settings) {
    const VPGuidingParameters defaults;
    raMaxError = boundedSetting(settings, "calibrationRAMaxError", defaults.raMaxError);
    decMaxError = boundedSetting(settings, "calibrationDecMaxError", defaults.decMaxError);
}

void VPGuidingStep::step(VPGuidingPeer& peer, VPGuidingModes& modes,
                         VPGuidingStatistics& statistics, const VPGuidingParameters& parameters) {
    if (parameters.raSpeed == 0 && parameters.decSpeed == 0) {
        // Nothing to guide with; the loop still goes on.
        peer.handOff({});
        return;
    }
    // The ten seconds of a dither are guiding too, toward the new lock position:
    // the status line keeps saying so until the dither ends.
    peer.showProgress(modes.isDithering ? "Dithering..." : "Guiding...");
    const std::optional<ImagePoint> marker = peer.marker();
    if (!marker) {
        peer.handOff({});
        return;
    }
    if (modes.doInitialize) {
        statistics.resetRMS();
        peer.setLockPosition(*marker);
        modes.doInitialize = false;
        pulse_ = {};
        statistics.appendHistory(0, 0);
        peer.handOff({});
        return;
    }

    const ImagePoint lock = peer.lockPosition();
    if (!std::isfinite(lock.x) || !std::isfinite(lock.y)) {
        // Every pulse would come out as nothing: guiding would stop correcting
        // without a word.
        peer.showStatus("Lock position is not a number - frame ignored");
        peer.handOff({});
        return;
    }
    const double dx = marker->x - lock.x;
    const double dy = marker->y - lock.y;
    const double theta = parameters.angle * std::numbers::pi / 180;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double raError = dx * c + dy * s;
    const double decError = dy * c - dx * s;

    const double k = parameters.resolution;
    statistics.appendHistory(k * raError, k * decError);
    statistics.addToRMS(k * raError, k * decError);
    peer.showRMS(statistics.raRMS(), statistics.decRMS());

    const auto raToCorrect = errorToCorrect(raError, parameters.raMinError, parameters.raMaxError);
    if (!raToCorrect) {
        peer.showStatus("RA difference > %g - frame ignored", {parameters.raMaxError});
        peer.handOff({});
        return;
    }
    const auto decToCorrect =
        errorToCorrect(decError, parameters.decMinError, parameters.decMaxError);
    if (!decToCorrect) {
        peer.showStatus("DEC difference > %g - frame ignored", {parameters.decMaxError});
        peer.handOff({});
        return;
    }

    VPPulse pulse;
    pulse.ra = correction(*raToCorrect, parameters.raAggresivity, parameters.raSpeed);
    pulse.dec = correction(*decToCorrect, parameters.decAggresivity, parameters.decSpeed);
    pulse.dec = withDecMode(pulse.dec, lastPulse_.dec, parameters);
    pulse.ra = limited(pulse.ra, parameters.raMaxPulse);
    pulse.dec = limited(pulse.dec, parameters.decMaxPulse);
    pulse_ = pulse;
    lastPulse_ = pulse;
    peer.corrected({dx, dy, *raToCorrect, *decToCorrect, pulse});
    peer.handOff(pulse);
}
