/*
 * Finds an attached USB device by vendor and product id, picked either by its 1-based position
 * among matching devices or by its bus-and-port path, and opens it. The two opening functions
 * share openFound, and FindUSBDevice returns the unopened device by the same rules.
 * EndpointPacketBytes reads an endpoint's maximum packet size from the first configuration
 * descriptor. ZlkUsbPath builds the path string that the path lookup compares against.
 */
#include "zlk/OpenUsbDevice.h"

#include <algorithm>

namespace {

std::shared_ptr<UsbDevice> deviceByIndex(UsbBackend& backend, uint16_t vendorId, uint16_t productId,
                                         uint8_t index) {
    if (index == 0) {
        return nullptr;
    }
    int matches = 0;
    for (const std::shared_ptr<UsbDevice>& device : backend.devices()) {
        const std::optional<UsbDeviceDescriptor> descriptor = device->readDescriptor();
        if (!descriptor) {
            return nullptr;
        }
        // Because of short-circuit evaluation the counter only advances for matching ids, so index
        // 1 returns the first matching device and index 2 the second, whatever other devices lie
        // between them.
        if (descriptor->vendorId == vendorId && descriptor->productId == productId &&
            ++matches == index) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<UsbDevice> deviceAtPath(UsbBackend& backend, uint16_t vendorId, uint16_t productId,
                                        const std::string& path) {
    for (const std::shared_ptr<UsbDevice>& device : backend.devices()) {
        // The path is compared before the descriptor is read, so an unreadable descriptor on
        // another device does not stop this search; the first device at the path decides the
        // result.
        if (ZlkUsbPath(device->location()) != path) {
            continue;
        }
        const std::optional<UsbDeviceDescriptor> descriptor = device->readDescriptor();
        if (!descriptor || descriptor->vendorId != vendorId || descriptor->productId != productId) {
            return nullptr;
        }
        return device;
    }
    return nullptr;
}

std::unique_ptr<UsbDeviceHandle> openFound(const std::shared_ptr<UsbDevice>& device) {
    // The handle is moved out of the open result; a null device gives null without opening
    // anything.
    return device ? std::move(device->open().handle) : nullptr;
}

}  // namespace

std::unique_ptr<UsbDeviceHandle> OpenUSBDeviceByIndex(UsbBackend& backend, uint16_t vendorId,
                                                      uint16_t productId, uint8_t index) {
    return openFound(deviceByIndex(backend, vendorId, productId, index));
}

std::unique_ptr<UsbDeviceHandle> OpenUSBDeviceAtPath(UsbBackend& backend, uint16_t vendorId,
                                                     uint16_t productId, const std::string& path) {
    return openFound(deviceAtPath(backend, vendorId, productId, path));
}

std::shared_ptr<UsbDevice> FindUSBDevice(UsbBackend& backend, uint16_t vendorId, uint16_t productId,
                                         const std::string& path, uint8_t index) {
    return path.empty() ? deviceByIndex(backend, vendorId, productId, index)
                        : deviceAtPath(backend, vendorId, productId, path);
}

uint16_t EndpointPacketBytes(const UsbDevice& device, uint8_t endpoint) {
    const std::optional<UsbConfigDescriptor> config = device.configDescriptor(0);
    if (!config) {
        return 0;
    }
    // Every interface and alternate setting is searched, and the first endpoint with this address
    // wins.
    for (const UsbInterfaceDescriptor& interface : config->interfaces) {
        for (const UsbAltSettingDescriptor& setting : interface.altSettings) {
            for (const UsbEndpointDescriptor& e : setting.endpoints) {
                if (e.address == endpoint) {
                    return e.maxPacketSize;
                }
            }
        }
    }
    return 0;
}

std::string ZlkUsbPath(const UsbLocation& location) {
    // For bus 2 and ports {1, 4} the result is "bus2.port:1,4,", keeping the trailing comma; ports
    // past the eighth are dropped.
    std::string path = "bus" + std::to_string(location.bus) + ".port:";
    const size_t levels = std::min<size_t>(location.ports.size(), 8);
    for (size_t i = 0; i < levels; ++i) {
        path += std::to_string(location.ports[i]) + ",";
    }
    return path;
}
