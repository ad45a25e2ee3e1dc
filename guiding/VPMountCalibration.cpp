/*
 * Runs the mount calibration one frame at a time. step checks the pulse length, then either takes
 * the lock position, counts down skipped frames, or measures the star's offset from the lock
 * position and lets legStep choose the next leg and pulse. Each call ends in handOff, which sends
 * the pulse legStep prepared unless the lock position is being re-taken or frames are still
 * skipped. The leg, counters, durations and North and West displacements persist in the object
 * between frames. southResults, westResults and eastResults turn them into speeds, backlash and
 * angle in the peer's results.
 */
#include "guiding/VPMountCalibration.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "support/Log.h"
#include "support/SettingLimits.h"
#include "support/Settings.h"

namespace {

constexpr double kPi = std::numbers::pi;
// The clean-up leg ends once the star moved this far, in pixels.
constexpr double kCleanupDistance = 2;
// Frames skipped after a leg change, so that the mount settles.
constexpr int64_t kSkippedFrames = 3;

// Narrows the step counter for the log lines' %d conversions, which expect an int.
int asInt(int64_t value) {
    return static_cast<int>(value);
}

// The angular distance of m from `towards` for |m - towards| up to 2 pi.
double angularDistance(double m, double towards) {
    // Example: m = 3pi/2 and towards = -pi/2 give |2pi| - pi = pi, so the result is 0, the same
    // direction; the outer pi - |…| folds differences beyond pi back.
    return kPi - std::abs(std::abs(m - towards) - kPi);
}

}  // namespace

VPCalibrationStepSettings VPCalibrationStepSettings::load(const Settings& settings, double step) {
    // Each setting falls back to its member initializer; the step comes from the caller, not from
    // the settings.
    const VPCalibrationStepSettings defaults;
    VPCalibrationStepSettings loaded;
    loaded.step = step;
    loaded.minCalibration = boundedSetting(settings, "minCalibration", defaults.minCalibration);
    // The integer setting goes through the double-valued bounded read and back; the cast drops any
    // fraction, so an accepted 100.9 becomes 100.
    loaded.maxCalibration = static_cast<int64_t>(
        boundedSetting(settings, "maxCalibration", static_cast<double>(defaults.maxCalibration)));
    loaded.solarGuidingMode = settings.boolForKey("solarGuidingMode", defaults.solarGuidingMode);
    return loaded;
}

bool isCalibrationStep(double seconds) {
    // The limits are looked up by the setting's name; calibrationStepLimits reads the same entry
    // for the refusal text.
    return suitsLimits(*settingLimits("calibrationStep"), seconds);
}

std::vector<PXStatusArgument> calibrationStepLimits() {
    const SettingLimits& limits = *settingLimits("calibrationStep");
    return {limits.minimum, limits.maximum};
}

void VPMountCalibration::step(VPGuidingPeer& peer, VPGuidingModes& modes,
                              VPGuidingStatistics& statistics,
                              const VPCalibrationStepSettings& settings) {
    if (!isCalibrationStep(settings.step)) {
        // A pulse of that length would move the mount the wrong way, not at all,
        // or for longer than a guide output takes.
        logFormat("Calibration - step %g s refused", settings.step);
        // The status, the cleared modes and an empty hand-off end the calibration on this frame;
        // the leg state is left as it was.
        peer.showStatus(kCalibrationStepRefused, calibrationStepLimits());
        modes.clear();
        peer.handOff({});
        return;
    }
    if (modes.doInitialize) {
        // Until the first frame has taken the lock position; from then on each
        // measured step tells its leg.
        peer.showProgress("Calibrating...");
    }
    const std::optional<ImagePoint> marker = peer.marker();
    if (marker) {
        // reset_ was set when the lock position was re-taken on an earlier frame. This frame
        // starts the settle and is itself the first of the three skipped frames, since skip_ is
        // decremented just below.
        if (reset_) {
            skip_ = kSkippedFrames;
            reset_ = false;
        }
        const ImagePoint lock = peer.lockPosition();
        const double dx = marker->x - lock.x;
        const double dy = marker->y - lock.y;
        // dif_ is the straight distance from the lock position; for example, dx 3 and dy 4 give 5
        // pixels. The leg tests and the backlash read it.
        dif_ = std::hypot(dx, dy);
        // While skipping, the offset is only logged. The frame that brings skip_ to 0 still hands
        // off the prepared pulse.
        if (skip_ > 0) {
            logFormat("Calibration - skip image, %.3fpx %.3fpx %.3fpx", dx, dy, dif_);
            --skip_;
        } else if (modes.doInitialize) {
            initialize(peer, modes, statistics, *marker);
        } else {
            measured(peer, modes, settings, dx, dy);
        }
    }
    // Also runs for frames without a marker, so the pending skip or pulse is handed off without a
    // measurement.
    handOff(peer, marker);
}

void VPMountCalibration::initialize(VPGuidingPeer& peer, VPGuidingModes& modes,
                                    VPGuidingStatistics& statistics, ImagePoint marker) {
    peer.showResults({});
    direction_ = Direction::Clear;
    iteration_ = 1;
    raDuration_ = decDuration_ = 0;
    solarDiscDiameterCount_ = solarDiscDiameterSum_ = 0;
    statistics.resetRMS();
    totalDuration_ = 0;
    dif_ = 0;
    peer.setLockPosition(marker);
    reset_ = true;
    modes.doInitialize = false;
}

void VPMountCalibration::measured(VPGuidingPeer& peer, VPGuidingModes& modes,
                                  const VPCalibrationStepSettings& settings, double dx, double dy) {
    showProgress(peer);
    if (settings.solarGuidingMode) {
        // Example: diameters 100 and 102 show an average of 101.
        solarDiscDiameterSum_ += peer.sunDiameter();
        solarDiscDiameterCount_ += 1;
        peer.showSolarDiscDiameter(solarDiscDiameterSum_ / solarDiscDiameterCount_);
    }
    // The pulse sent at the end of the previous step.
    totalDuration_ += std::abs(decDuration_) + std::abs(raDuration_);
    // Zeroed so that a leg that sets only one axis sends nothing on the other; North sets
    // decDuration_ and leaves raDuration_ at 0.
    decDuration_ = raDuration_ = 0;
    // Only checked once more than maxCalibration steps have passed, and only on the outward legs.
    if (movingTooSlowly(settings)) {
        peer.showStatus("Mount is moving too slow, try to increase calibration step");
        modes.isCalibrating = false;
        modes.isGuiding = false;
    }
    legStep(peer, modes, settings.step, settings.minCalibration, dx, dy);
}

void VPMountCalibration::showProgress(VPGuidingPeer& peer) const {
    // The return legs count their steps down to 1, which ends them.
    const int64_t left = std::max<int64_t>(iteration_ - 1, 0);
    // The singular text is chosen only when exactly one step is left; for example, a return leg at
    // iteration 3 shows "2 steps left" and at iteration 2 shows "1 step left".
    const auto showLeft = [&](std::string_view steps, std::string_view step) {
        peer.showProgress(left == 1 ? step : steps, {PXStatusArgument(left)});
    };
    switch (direction_) {
        case Direction::Clear:
            // Outward legs show the step number itself, which counts up from 1.
            peer.showProgress("Calibrating: taking up Dec backlash, step %d", {iteration_});
            break;
        case Direction::North:
            peer.showProgress("Calibrating: north, step %d", {iteration_});
            break;
        case Direction::South:
            showLeft("Calibrating: back south, %d steps left",
                     "Calibrating: back south, %d step left");
            break;
        case Direction::West:
            peer.showProgress("Calibrating: west, step %d", {iteration_});
            break;
        case Direction::East:
            showLeft("Calibrating: back east, %d steps left",
                     "Calibrating: back east, %d step left");
            break;
    }
}

bool VPMountCalibration::movingTooSlowly(const VPCalibrationStepSettings& settings) const {
    // Example: with maxCalibration 100, North fails at iteration 101 if the star is still within
    // minCalibration pixels. Return legs count down through a known number of steps and never fail
    // here.
    if (iteration_ <= settings.maxCalibration) {
        return false;
    }
    switch (direction_) {
        case Direction::Clear:
            return dif_ < kCleanupDistance;
        case Direction::North:
        case Direction::West:
            return dif_ < settings.minCalibration;
        case Direction::South:
        case Direction::East:
            return false;
    }
    return false;
}

void VPMountCalibration::legStep(VPGuidingPeer& peer, VPGuidingModes& modes, double s,
                                 double minCalibration, double dx, double dy) {
    // Each case logs the accumulated pulse time and offset. It then either ends its leg and sets
    // up the next leg's first pulse, or prepares one more pulse of its own.
    switch (direction_) {
        case Direction::Clear:
            logFormat("Calibration - Cleanup %.3fs, %.3fpx %.3fpx %.3fpx, %d", totalDuration_, dx,
                      dy, dif_, asInt(iteration_));
            // Clean-up ends once the star has moved more than 2 pixels. North starts fresh with
            // reset_, so the lock position is re-taken where the clean-up left the star.
            if (dif_ > kCleanupDistance) {
                logMessage("Calibration - Cleanup done");
                direction_ = Direction::North;
                decDuration_ = s;
                iteration_ = 1;
                totalDuration_ = 0;
                reset_ = true;
            } else {
                // Example: a 0.2 s step sends 0.1 s Dec pulses during clean-up.
                decDuration_ = s * 0.5;
                ++iteration_;
            }
            break;
        case Direction::North:
            logFormat("Calibration - North %.3fs, %.3fpx %.3fpx %fpx, %d", totalDuration_, dx, dy,
                      dif_, asInt(iteration_));
            // At the end of North, its displacement and total pulse time are kept for
            // southResults. iteration_ keeps the number of North pulses, so South counts back that
            // many.
            if (dif_ > minCalibration) {
                northXDif_ = dx;
                northYDif_ = dy;
                northDuration_ = totalDuration_;
                decAngle_ = std::atan2(dy, dx);
                logFormat("Calibration - North done, %.3fpx/s, %.4frad", dif_ / totalDuration_,
                          decAngle_);
                totalDuration_ = 0;
                direction_ = Direction::South;
                decDuration_ = -s;
                // South keeps the North lock position, so there is no reset_: the settle is set
                // directly, and South's offsets stay measured from where North began.
                skip_ = kSkippedFrames;
            } else {
                decDuration_ = s;
                ++iteration_;
            }
            break;
        case Direction::South:
            logFormat("Calibration - South %.3fs, %.3fpx %.3fpx %.3fpx, %d", totalDuration_, dx, dy,
                      dif_, asInt(iteration_));
            // Example: North ended at iteration 3 after 3 pulses. South measures at iterations 3,
            // 2 and 1 after 1, 2 and 3 return pulses, and finishes at 1.
            if (iteration_ < 2) {
                southResults(peer, dx, dy);
                raDuration_ = s;
                direction_ = Direction::West;
                iteration_ = 1;
                totalDuration_ = 0;
                // West re-takes the lock position at the star's current place, so its distance
                // starts from zero.
                reset_ = true;
            } else {
                decDuration_ = -s;
                --iteration_;
            }
            break;
        case Direction::West:
            logFormat("Calibration - West %.3fs, %.3fpx %.3fpx %fpx, %d", totalDuration_, dx, dy,
                      dif_, asInt(iteration_));
            // As with North, West's displacement and time are kept for eastResults, and its step
            // count sets the East countdown.
            if (dif_ > minCalibration) {
                westResults(peer, dx, dy);
                totalDuration_ = 0;
                direction_ = Direction::East;
                raDuration_ = -s;
                skip_ = kSkippedFrames;
            } else {
                raDuration_ = s;
                ++iteration_;
            }
            break;
        case Direction::East:
            logFormat("Calibration - East %.3fs, %.3fpx %.3fpx %fpx, %d", totalDuration_, dx, dy,
                      dif_, asInt(iteration_));
            if (iteration_ < 2) {
                // East's last step ends the calibration; no pulse is prepared here, so both
                // durations stay at the 0 that measured set.
                eastResults(peer, modes, dx, dy);
            } else {
                raDuration_ = -s;
                --iteration_;
            }
            break;
    }
}

void VPMountCalibration::southResults(VPGuidingPeer& peer, double dx, double dy) {
    // Example: North moved (0, 6) in 0.6 s, and after 0.6 s South leaves the star at (0, 1). The
    // path is 6 + 5 = 11 pixels in 1.2 s, about 9.17 px/s, and the backlash is 1 pixel.
    VPCalibrationResults results = peer.results();
    // The way out and back: twice the North displacement less what is left of it.
    results.decSpeed =
        std::hypot(2 * northXDif_ - dx, 2 * northYDif_ - dy) / (northDuration_ + totalDuration_);
    // Still on the north side of the lock position (or within a pixel of it): what
    // is left is the backlash. Past it, there is none to measure.
    if (std::trunc(dx) * std::trunc(northXDif_) >= 0 &&
        std::trunc(dy) * std::trunc(northYDif_) >= 0) {
        // dif_ still holds this frame's distance from the North lock position.
        results.decBacklash = dif_;
    } else {
        results.decBacklash = 0;
        logMessage("Calibration - negative dec backlash, ignored!");
    }
    peer.showResults(results);
    logFormat("Calibration - South done,  %.3fpx/s + %3fpx", results.decSpeed, results.decBacklash);
}

void VPMountCalibration::westResults(VPGuidingPeer& peer, double dx, double dy) {
    // West's displacement and time are kept for eastResults, and its direction is kept for the
    // camera angle.
    westXDif_ = dx;
    westYDif_ = dy;
    westDuration_ = totalDuration_;
    raAngle_ = std::atan2(dy, dx);
    // North lies a quarter turn from West, one way or the other by the image's
    // handedness: turn the North direction onto the West one.
    const double m = raAngle_ - decAngle_;
    // Example: m = pi/2 is 0 from +pi/2 and pi from -pi/2, so the else branch adds a quarter turn
    // and flips the sign of the Dec speed.
    const double fromMinusQuarter = angularDistance(m, -kPi / 2);
    const double fromPlusQuarter = angularDistance(m, kPi / 2);
    VPCalibrationResults results = peer.results();
    if (fromPlusQuarter > fromMinusQuarter) {
        decAngle_ -= kPi / 2;
    } else {
        decAngle_ += kPi / 2;
        results.decSpeed = -results.decSpeed;
    }
    // Averaging the two unit vectors avoids wrap-around: directions of 179 and -179 degrees
    // average to 180, not 0.
    results.angle = std::atan2((std::sin(raAngle_) + std::sin(decAngle_)) * 0.5,
                               (std::cos(raAngle_) + std::cos(decAngle_)) * 0.5) *
                    180 / kPi;
    peer.showResults(results);
    logFormat("Calibration - West done, %.3fpx/s, %.4frad", dif_ / totalDuration_, raAngle_);
    logFormat("Calibration - Average angle %.2fdeg", results.angle);
}

void VPMountCalibration::eastResults(VPGuidingPeer& peer, VPGuidingModes& modes, double dx,
                                     double dy) {
    VPCalibrationResults results = peer.results();
    // The same out-and-back path as South, built from the West displacement and times.
    results.raSpeed =
        std::hypot(2 * westXDif_ - dx, 2 * westYDif_ - dy) / (westDuration_ + totalDuration_);
    peer.showResults(results);
    logFormat("Calibration - East done,  %.3fpx/s", results.raSpeed);
    // With the modes cleared and reset_ set, the handOff at the end of this step re-takes the lock
    // position and sends no pulse.
    totalDuration_ = 0;
    modes.isCalibrating = false;
    modes.isGuiding = false;
    reset_ = true;
    peer.storeResults();
    peer.showStatus("Calibration done");
    peer.startGuiding();
}

void VPMountCalibration::handOff(VPGuidingPeer& peer, const std::optional<ImagePoint>& marker) {
    // One of three hand-offs: none while the lock position is re-taken (at the marker, if the
    // frame has one) or while frames are skipped; otherwise the prepared pulse, which can be zero
    // on both axes.
    if (reset_) {
        logMessage("Calibration - Reset");
        if (marker) {
            peer.setLockPosition(*marker);
        }
        peer.handOff({});
    } else if (skip_ > 0) {
        peer.handOff({});
    } else {
        peer.handOff(pulse());
    }
}
