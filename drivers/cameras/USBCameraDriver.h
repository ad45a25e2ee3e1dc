#pragma once

#include <map>
#include <memory>
#include <string>

#include "DriverAPI/PXDriver.h"
#include "drivers/cameras/USBCamera.h"
#include "drivers/usb/USBDiscovery.h"
#include "drivers/usb/USBTargets.h"

// The driver of one USB camera family. Created, it starts the family's discovery;
// it makes a camera for each device found, keeps it under the device's handle and
// announces it to its delegate. When a device is unplugged its camera's connection
// ends, its worker stops, and the camera is announced as removed; the camera is not
// closed, the device being gone. Runs on the main thread; destroying the driver
// there ends the discovery.
class USBCameraDriver : public PXCameraDriver, public USBDriverTarget {
  public:
    using PXCameraDriver::PXCameraDriver;

    void added(const USBDeviceHandle& context, const std::string& name) override;
    void removed(const USBDeviceHandle& context) override;

  protected:
    void start() override;

    virtual std::unique_ptr<USBDiscovery> startDiscovery() = 0;
    virtual std::shared_ptr<USBCamera> makeCamera(const std::string& name,
                                                  const USBDeviceHandle& context) = 0;

  private:
    // Keyed by the device's context; declared before the discovery, which goes first.
    std::map<const USBDeviceContext*, std::shared_ptr<USBCamera>> devices_;
    std::unique_ptr<USBDiscovery> discovery_;
};
