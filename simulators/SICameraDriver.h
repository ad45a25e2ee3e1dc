#pragma once

#include <memory>
#include <string>

#include "DriverAPI/PXDriver.h"
#include "simulators/SICamera.h"

// The driver of the simulated camera: it makes the one camera and announces it
// at once. When the camera's base frame is missing it announces no camera and
// tells its delegate why.
class SICameraDriver final : public PXCameraDriver {
  public:
    using PXCameraDriver::PXCameraDriver;

    std::string name() const override { return "Camera Simulator Driver"; }

    const std::shared_ptr<SICamera>& camera() const { return camera_; }

  protected:
    void start() override;

  private:
    std::shared_ptr<SICamera> camera_;
};
