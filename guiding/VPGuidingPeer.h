#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "image/Geometry.h"
#include "ui/PXStatusFormat.h"

// One guide pulse as a pair of signed durations in seconds: positive RA moves the
// mount west, positive Dec north; 0 sends nothing on that axis.
struct VPPulse {
    double ra = 0;
    double dec = 0;
    friend bool operator==(const VPPulse&, const VPPulse&) = default;
};

// The results a calibration finds, as the calibration panel shows them.
struct VPCalibrationResults {
    double angle = 0;        // degrees of the RA axis in the image
    double raSpeed = 0;      // pixels per second of RA pulse
    double decSpeed = 0;     // pixels per second of Dec pulse; its sign is the handedness
    double decBacklash = 0;  // pixels
    friend bool operator==(const VPCalibrationResults&, const VPCalibrationResults&) = default;
};

// What a guiding step did with one frame it corrected: the star's offset from the
// lock position, the RA and Dec errors it corrected (0 below the minimum error)
// and the pulse it sent, after every limit. Pixels and seconds.
struct VPGuidingCorrection {
    double dx = 0;
    double dy = 0;
    double raError = 0;
    double decError = 0;
    VPPulse pulse;
};

// What the calibration and guiding steps read and drive around them: the tracked
// star, the lock position, the status line, the calibration panel and the pulse
// door. Every step ends in exactly one handOff, which lets the capture loop go on.
// Main thread only.
class VPGuidingPeer {
  public:
    virtual ~VPGuidingPeer() = default;

    // The tracked star (or disc centre) in image pixels; none when nothing is tracked.
    virtual std::optional<ImagePoint> marker() const = 0;
    virtual ImagePoint lockPosition() const = 0;
    virtual void setLockPosition(ImagePoint position) = 0;
    // A notice on the status line: a refusal, an ignored frame, the end of a
    // calibration.
    virtual void showStatus(std::string_view format,
                            std::vector<PXStatusArgument> arguments = {}) = 0;
    // A text that the steps say again with every frame ("Guiding...", the leg of
    // a calibration): it waits while a notice or an error is being read
    // (PXStatusRole::progress).
    virtual void showProgress(std::string_view format,
                              std::vector<PXStatusArgument> arguments = {}) = 0;
    virtual void handOff(VPPulse pulse) = 0;

    // Calibration. The disc diameter measured in the last frame (solar mode).
    virtual double sunDiameter() const = 0;
    // The results as the panel holds them now, and their display as they are found.
    virtual VPCalibrationResults results() const = 0;
    virtual void showResults(const VPCalibrationResults& results) = 0;
    virtual void showSolarDiscDiameter(double pixels) = 0;
    // A complete calibration: the panel's values are stored, then guiding is
    // entered when the results can guide.
    virtual void storeResults() = 0;
    virtual void startGuiding() = 0;

    // Guiding. The RMS errors since the last reset, in the error unit (VPErrorScale).
    virtual void showRMS(double ra, double dec) = 0;
    // A frame that was corrected (not the first after a start, not an ignored one):
    // where a guide log records it.
    virtual void corrected(const VPGuidingCorrection& correction) = 0;
};
