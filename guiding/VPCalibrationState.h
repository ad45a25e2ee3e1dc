#pragma once

#include "guiding/VPImageTracking.h"

// The calibration and guiding controller as the image controller sees it: the
// mode flags of the loop and the solar controls of its panel, and what it shows
// converted at the scale of the frames. Main queue.
class VPCalibrationState {
  public:
    virtual ~VPCalibrationState() = default;
    virtual bool isCalibrating() const = 0;
    virtual bool isGuiding() const = 0;
    virtual VPSolarControls solarControls() const = 0;
    // A frame came with another binning than the one before: a figure converted
    // from pixels is shown again at the new scale.
    virtual void frameScaleChanged() {}
};
