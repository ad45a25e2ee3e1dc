#pragma once

#include <string>

#include "indi/devices/INDICamera.h"
#include "indi/devices/INDIDeviceDriver.h"

// Makes an INDICamera of every INDI device and announces it to the camera
// controller once the device's driver interface has the CCD bit (2); see
// INDIDeviceDriver.h. Registered with the INDI controller by the composition
// root.
class INDICameraDriver final : public INDIDeviceDriver<INDICamera, PXCameraDriver> {
  public:
    using INDIDeviceDriver::INDIDeviceDriver;
    std::string name() const override { return "INDI Camera Driver"; }

  protected:
    bool accepts(int64_t bits) const override { return (bits & 2) != 0; }
    std::string_view tag() const override { return "INDICameraDriver"; }
};
