#pragma once

#include "guiding/VPImageTracking.h"

// The calibration and guiding controller as the image controller sees it: the
// mode flags of the loop and the solar controls of its panel. Main queue.
class VPCalibrationState {
  public:
    virtual ~VPCalibrationState() = default;
    virtual bool isCalibrating() const = 0;
    virtual bool isGuiding() const = 0;
    virtual VPSolarControls solarControls() const = 0;
};
