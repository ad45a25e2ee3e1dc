/*
 * Gives the SX driver its discovery through sxStartDiscovery and a factory that wraps each found
 * device handle in an SXCamera.
 */
#include "drivers/cameras/SXCameraDriver.h"

#include "drivers/cameras/SXCamera.h"
#include "drivers/usb/SXProtocol.h"

std::unique_ptr<USBDiscovery> SXCameraDriver::startDiscovery() {
    return sxStartDiscovery(*this);
}

std::shared_ptr<USBCamera> SXCameraDriver::makeCamera(const std::string& name,
                                                      const USBDeviceHandle& context) {
    return std::make_shared<SXCamera>(name, context);
}
