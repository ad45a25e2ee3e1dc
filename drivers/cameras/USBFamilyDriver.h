#pragma once

#include <memory>
#include <string>

#include "drivers/cameras/USBCameraDriver.h"

// The driver of a USB camera family that needs nothing beyond the shared driver:
// its cameras are of class Camera, its devices found by `discover` (the family's
// discovery routine, given the driver as target), and it is called `driverName`.
template <class Camera, auto discover, const char* driverName>
class USBFamilyDriver final : public USBCameraDriver {
  public:
    using USBCameraDriver::USBCameraDriver;

    std::string name() const override { return driverName; }

  protected:
    std::unique_ptr<USBDiscovery> startDiscovery() override { return discover(*this); }
    std::shared_ptr<USBCamera> makeCamera(const std::string& name,
                                          const USBDeviceHandle& context) override {
        return std::make_shared<Camera>(name, context);
    }
};
