#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guiding/VPGuidingModes.h"
#include "guiding/VPGuidingPeer.h"
#include "ui/PXStatusFormat.h"

// Records what a calibration or guiding step does around it, with the star and
// the lock position where a test puts them.
class RecordingPeer : public VPGuidingPeer {
  public:
    explicit RecordingPeer(VPGuidingModes& modes) : modes_(modes) {}

    std::optional<ImagePoint> marker() const override { return star; }
    ImagePoint lockPosition() const override { return lock; }
    void setLockPosition(ImagePoint position) override { lock = position; }
    void showStatus(std::string_view format, std::vector<PXStatusArgument> arguments) override {
        statuses.push_back(fillPlaceholders(format, arguments));
    }
    void showProgress(std::string_view format, std::vector<PXStatusArgument> arguments) override {
        statuses.push_back(fillPlaceholders(format, arguments));
    }
    void handOff(VPPulse pulse) override { pulses.push_back(pulse); }

    double sunDiameter() const override { return sun; }
    VPCalibrationResults results() const override { return shown; }
    void showResults(const VPCalibrationResults& results) override { shown = results; }
    void showSolarDiscDiameter(double pixels) override { discDiameters.push_back(pixels); }
    void storeResults() override { stored = shown; }
    // As the controller does: only results that can guide start guiding.
    void startGuiding() override {
        if (shown.raSpeed != 0 || shown.decSpeed != 0) {
            modes_.startGuiding();
        }
    }

    void showRMS(double ra, double dec) override { rms.push_back({ra, dec}); }
    void corrected(const VPGuidingCorrection& correction) override {
        corrections.push_back(correction);
    }

    std::optional<ImagePoint> star = ImagePoint{100, 100};
    ImagePoint lock{100, 100};
    double sun = 0;
    VPCalibrationResults shown;
    std::optional<VPCalibrationResults> stored;
    std::vector<std::string> statuses;
    std::vector<VPPulse> pulses;
    std::vector<double> discDiameters;
    std::vector<VPPulse> rms;  // RA and Dec
    std::vector<VPGuidingCorrection> corrections;

  private:
    VPGuidingModes& modes_;
};

// A mount and camera without hardware: every pulse handed off moves the star by
// speed x duration along the mount's axes, which the camera sees turned by
// `angle` degrees (West along the angle, North a quarter turn counter-clockwise
// from it) and, when mirrored, flipped left to right. The Dec gears have
// `decBacklash` seconds of play: after a reversal that much pulse moves nothing;
// south pulses may move faster than north ones.
class FakeSky final : public RecordingPeer {
  public:
    struct Mount {
        double angle = 0;        // degrees
        double raSpeed = 5;      // pixels per second
        double decSpeed = 5;     // pixels per second
        double decBacklash = 0;  // seconds of Dec pulse lost at a reversal
        bool mirrored = false;
        double southSpeed = 0;  // pixels per second of south pulse; 0: decSpeed
    };

    FakeSky(VPGuidingModes& modes, Mount mount) : RecordingPeer(modes), mount_(mount) { place(); }

    void handOff(VPPulse pulse) override {
        RecordingPeer::handOff(pulse);
        ra_ += pulse.ra;
        decDrive_ += pulse.dec;
        // The output follows the drive only once the play is taken up.
        const double output = std::clamp(decOutput_, decDrive_ - mount_.decBacklash, decDrive_);
        const double south = mount_.southSpeed != 0 ? mount_.southSpeed : mount_.decSpeed;
        north_ += (output - decOutput_) * (output > decOutput_ ? mount_.decSpeed : south);
        decOutput_ = output;
        place();
    }

    // Moves the star as a drift of the sky would, in mount seconds of pulse.
  private:
    void place() {
        const double theta = mount_.angle * std::numbers::pi / 180;
        const double west = ra_ * mount_.raSpeed;
        const double north = north_;
        double x = west * std::cos(theta) - north * std::sin(theta);
        const double y = west * std::sin(theta) + north * std::cos(theta);
        if (mount_.mirrored) {
            x = -x;
        }
        star = ImagePoint{kOrigin + x, kOrigin + y};
    }

    static constexpr double kOrigin = 100;
    Mount mount_;
    double ra_ = 0;
    double decDrive_ = 0;
    double decOutput_ = 0;
    double north_ = 0;  // pixels
};
