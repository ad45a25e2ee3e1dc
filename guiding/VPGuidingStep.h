#pragma once

#include <cstdint>

#include "guiding/VPGuidingModes.h"
#include "guiding/VPGuidingPeer.h"
#include "guiding/VPGuidingStatistics.h"

class Settings;

// The Dec guiding modes, by the index of the panel's pop-up. Any other index
// guides both ways with backlash compensation.
enum class VPDecMode : int64_t { Both = 0, NorthOnly = 1, SouthOnly = 2, Off = 3 };

// What a guiding step reads: the calibration results and the per-axis parameters
// of the panel, and the limits the settings keep.
struct VPGuidingParameters {
    double angle = 0;        // degrees of the RA axis in the image
    double raSpeed = 0;      // pixels per second of pulse
    double decSpeed = 0;     // signed: its sign is the image's handedness
    double decBacklash = 0;  // pixels
    double raAggresivity = 0.4;
    double decAggresivity = 0.4;
    double raMinError = 0.05;  // pixels; smaller errors are not corrected
    double decMinError = 0.05;
    double raMaxPulse = 1.0;  // seconds
    double decMaxPulse = 1.0;
    int64_t decMode = 0;
    double raMaxError = 20;   // "calibrationRAMaxError": pixels; larger errors ignore the frame
    double decMaxError = 20;  // "calibrationDecMaxError"
    // The error unit per pixel of the frame measured (VPErrorScale, at that
    // frame's binning): arcseconds per frame pixel once the image scale is known,
    // else 1 (pixels); for the histories and the RMS.
    double resolution = 1.0;

    // Reads the two maximum errors into the parameters; a stored one that is not
    // a number from 1 to 10000 pixels (support/SettingLimits.h) reads as 20.
    void loadLimits(const Settings& settings);
};

// One guiding step per frame: the star's offset from the lock position is turned
// by the calibration angle into an RA and a Dec error, recorded in the histories
// and the RMS statistics (in the error unit, VPErrorScale), and corrected by a pulse per axis of
// aggressiveness x error / speed seconds toward the lock position. Errors below
// the minimum are not corrected; an error above the maximum ignores the frame (it
// still counts in the statistics). The Dec mode may keep one or both Dec
// directions; guiding both ways, a reversal of the Dec pulse adds the backlash
// time. Each pulse is limited to its axis's maximum.
//
// Each step says "Guiding..." on the status line, or "Dithering..." while a
// dither runs. The first step after a start only takes the lock position at the
// star and resets the RMS. A lock position that is not a finite number ignores the frame
// with a status text, as a frame beyond the maximum error does, but records
// nothing. An axis whose speed is 0 or not a finite number gets no pulse;
// with both speeds 0 the step hands off an empty pulse and does nothing else.
// Every step ends with exactly one hand-off. Main thread only.
class VPGuidingStep {
  public:
    void step(VPGuidingPeer& peer, VPGuidingModes& modes, VPGuidingStatistics& statistics,
              const VPGuidingParameters& parameters);

    // The pulse of the last step that computed one, and of the one before it.
    VPPulse pulse() const { return pulse_; }
    VPPulse lastPulse() const { return lastPulse_; }

  private:
    VPPulse pulse_;
    VPPulse lastPulse_;
};
