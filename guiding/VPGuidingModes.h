#pragma once

// The mode of the capture loop as four flags, which decide frame by frame whether
// a frame drives a calibration step, a guiding step or neither. They change
// together: clearing all four is one step, and so is each start.
//
//   mode                       calibrating  guiding  dithering  initialize
//   idle or preview            false        false    false      false
//   calibration just started   true         false    false      true
//   calibrating                true         false    false      false
//   guiding just started       false        true     false      true
//   guiding                    false        true     false      false
//   dithering (while guiding)  false        true     true       false
//
// `doInitialize` is consumed by the first calibration or guiding step after a start.
struct VPGuidingModes {
    bool isCalibrating = false;
    bool isGuiding = false;
    bool isDithering = false;
    bool doInitialize = false;

    void clear() { *this = {}; }
    void startCalibration() { *this = {true, false, false, true}; }
    void startGuiding() { *this = {false, true, false, true}; }

    friend bool operator==(const VPGuidingModes&, const VPGuidingModes&) = default;
};
