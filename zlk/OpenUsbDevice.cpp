#include "zlk/OpenUsbDevice.h"

#include <algorithm>

std::unique_ptr<UsbDeviceHandle> OpenUSBDeviceByIndex(UsbBackend& backend, uint16_t vendorId,
                                                      uint16_t productId, uint8_t index) {
    if (index == 0) {
        return nullptr;
    }
    int matches = 0;
    for (const std::shared_ptr<UsbDevice>& device : backend.devices()) {
        const std::optional<UsbDeviceDescriptor> descriptor = device->readDescriptor();
        if (!descriptor) {
            return nullptr;
        }
        if (descriptor->vendorId == vendorId && descriptor->productId == productId &&
            ++matches == index) {
            return std::move(device->open().handle);
        }
    }
    return nullptr;
}

std::unique_ptr<UsbDeviceHandle> OpenUSBDeviceAtPath(UsbBackend& backend, uint16_t vendorId,
                                                     uint16_t productId, const std::string& path) {
    for (const std::shared_ptr<UsbDevice>& device : backend.devices()) {
        if (ZlkUsbPath(device->location()) != path) {
            continue;
        }
        const std::optional<UsbDeviceDescriptor> descriptor = device->readDescriptor();
        if (!descriptor || descriptor->vendorId != vendorId || descriptor->productId != productId) {
            return nullptr;
        }
        return std::move(device->open().handle);
    }
    return nullptr;
}

std::string ZlkUsbPath(const UsbLocation& location) {
    std::string path = "bus" + std::to_string(location.bus) + ".port:";
    const size_t levels = std::min<size_t>(location.ports.size(), 8);
    for (size_t i = 0; i < levels; ++i) {
        path += std::to_string(location.ports[i]) + ",";
    }
    return path;
}
