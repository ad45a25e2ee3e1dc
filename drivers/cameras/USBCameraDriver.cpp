/*
 * Discovery reports devices through added and removed; each device's camera is kept in devices_
 * under its handle's context pointer, so a repeated added replaces the earlier camera.
 */
#include "drivers/cameras/USBCameraDriver.h"

void USBCameraDriver::start() {
    discovery_ = startDiscovery();
}

void USBCameraDriver::added(const USBDeviceHandle& context, const std::string& name) {
    auto camera = makeCamera(name, context);
    devices_[context.get()] = camera;
    announceAdded(camera);
}

void USBCameraDriver::removed(const USBDeviceHandle& context) {
    const auto found = devices_.find(context.get());
    if (found == devices_.end()) {
        return;
    }
    // Moving the camera out before erase keeps it alive for the notifications that follow.
    const std::shared_ptr<USBCamera> camera = std::move(found->second);
    devices_.erase(found);
    camera->deviceRemoved();
    announceRemoved(camera);
}
