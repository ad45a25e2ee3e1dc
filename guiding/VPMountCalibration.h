#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "DriverAPI/PXValues.h"
#include "guiding/VPGuidingModes.h"
#include "guiding/VPGuidingPeer.h"
#include "guiding/VPGuidingStatistics.h"

class Settings;

// What a calibration step reads besides the panel.
struct VPCalibrationStepSettings {
    double step = 0.2;              // seconds per calibration pulse (the panel's field)
    double minCalibration = 5.0;    // "minCalibration": pixels North and West must move
    int64_t maxCalibration = 100;   // "maxCalibration": steps after which a slow leg fails
    bool solarGuidingMode = false;  // "solarGuidingMode": the disc diameters are averaged

    // The settings, with the step given by the panel. A stored value outside the
    // limits of its setting (support/SettingLimits.h) reads as the default.
    static VPCalibrationStepSettings load(const Settings& settings, double step);
};

// Whether the calibration sends pulses of `seconds`: a number within the limits
// of "calibrationStep" (0.02 to 2.5 seconds).
bool isCalibrationStep(double seconds);
// The status text that refuses any other step, and its arguments (the shortest
// and the longest step).
inline constexpr std::string_view kCalibrationStepRefused =
    "Calibration step must be a number of seconds from %g to %g";
std::vector<PXStatusArgument> calibrationStepLimits();

// The mount calibration: a state machine driven by one frame at a time. It pulses
// the mount in five legs of `step` seconds each: a Dec clean-up leg that takes up
// the backlash (half steps until the star moved 2 pixels), North until the star
// moved `minCalibration` pixels, South back by as many pulses, West until the star
// moved `minCalibration` pixels, and East back again. South gives the Dec speed and
// backlash, West the camera angle and the image's handedness (the sign of the Dec
// speed), East the RA speed; then the results are stored and guiding starts.
//
// Each leg change that re-takes the lock position costs one frame for that and
// three skipped frames; the third skipped frame sends the leg's first pulse, which
// the frame after it measures. The status line says "Calibrating..." until the
// lock position is taken, then the leg of each measured step with its step count
// (outward legs) or the steps left (return legs); the details of each step go to
// the log. A clean-up, North or West
// leg that has not moved far enough after `maxCalibration` steps fails with a
// status message and ends calibrating and guiding. Main thread only.
class VPMountCalibration {
  public:
    // One step on the current frame; ends with exactly one hand-off. A frame
    // without a marker measures nothing and hands off what is due. A step length
    // that isCalibrationStep refuses ends the calibration at once, with the
    // refusal on the status line and no pulse.
    void step(VPGuidingPeer& peer, VPGuidingModes& modes, VPGuidingStatistics& statistics,
              const VPCalibrationStepSettings& settings);

    Direction direction() const { return direction_; }
    int64_t iteration() const { return iteration_; }
    int64_t skip() const { return skip_; }
    bool reset() const { return reset_; }
    // The pulse prepared for the end of the current step.
    VPPulse pulse() const { return {raDuration_, decDuration_}; }
    // The directions of the West and (after West, turned by a quarter) North legs in
    // the image, radians.
    double raAngle() const { return raAngle_; }
    double decAngle() const { return decAngle_; }

  private:
    void initialize(VPGuidingPeer& peer, VPGuidingModes& modes, VPGuidingStatistics& statistics,
                    ImagePoint marker);
    void measured(VPGuidingPeer& peer, VPGuidingModes& modes,
                  const VPCalibrationStepSettings& settings, double dx, double dy);
    bool movingTooSlowly(const VPCalibrationStepSettings& settings) const;
    void showProgress(VPGuidingPeer& peer) const;
    void legStep(VPGuidingPeer& peer, VPGuidingModes& modes, double s, double minCalibration,
                 double dx, double dy);
    void southResults(VPGuidingPeer& peer, double dx, double dy);
    void westResults(VPGuidingPeer& peer, double dx, double dy);
    void eastResults(VPGuidingPeer& peer, VPGuidingModes& modes, double dx, double dy);
    void handOff(VPGuidingPeer& peer, const std::optional<ImagePoint>& marker);

    // The current leg; every calibration starts with the clean-up leg.
    Direction direction_ = Direction::North;
    int64_t iteration_ = 0;
    int64_t skip_ = 0;
    bool reset_ = false;
    double dif_ = 0;
    double totalDuration_ = 0;
    double raDuration_ = 0;
    double decDuration_ = 0;
    double northXDif_ = 0;
    double northYDif_ = 0;
    double northDuration_ = 0;
    double westXDif_ = 0;
    double westYDif_ = 0;
    double westDuration_ = 0;
    double raAngle_ = 0;
    double decAngle_ = 0;
    double solarDiscDiameterSum_ = 0;
    double solarDiscDiameterCount_ = 0;
};
