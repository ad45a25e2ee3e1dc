/*
 * Starlight Xpress driver on top of the shared USB camera driver: it inherits the base
 * constructors, gives its display name, and supplies discovery and per-device camera creation.
 */
#pragma once

#include <memory>
#include <string>

#include "drivers/cameras/USBCameraDriver.h"

// The driver of the Starlight Xpress cameras.
class SXCameraDriver final : public USBCameraDriver {
  public:
    using USBCameraDriver::USBCameraDriver;

    std::string name() const override { return "SX Camera Driver"; }

  protected:
    std::unique_ptr<USBDiscovery> startDiscovery() override;
    // Called by the base driver with the name and device handle of each camera it finds.
    std::shared_ptr<USBCamera> makeCamera(const std::string& name,
                                          const USBDeviceHandle& context) override;
};
