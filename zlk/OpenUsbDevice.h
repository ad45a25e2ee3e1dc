#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "usb/UsbBackend.h"

// Opens the index-th attached device (counted from 1, in the backend's order)
// whose descriptor carries these ids. Null when there is no such device, when it
// cannot be opened, or for index 0. A device whose descriptor cannot be read ends
// the search there.
std::unique_ptr<UsbDeviceHandle> OpenUSBDeviceByIndex(UsbBackend& backend, uint16_t vendorId,
                                                      uint16_t productId, uint8_t index);

// Opens the device with these ids whose USB path (ZlkUsbPath) is `path`. Null
// when no such device is attached, its descriptor cannot be read or it cannot be
// opened. Unlike an index, a path never leads to another camera when cameras come
// and go.
std::unique_ptr<UsbDeviceHandle> OpenUSBDeviceAtPath(UsbBackend& backend, uint16_t vendorId,
                                                     uint16_t productId, const std::string& path);

// The attached device with these ids that OpenUSBDeviceAtPath (a path that is not
// empty) or else OpenUSBDeviceByIndex would open; null when there is none.
std::shared_ptr<UsbDevice> FindUSBDevice(UsbBackend& backend, uint16_t vendorId, uint16_t productId,
                                         const std::string& path, uint8_t index);

// The packet size of `endpoint` in the device's first configuration (the one the
// camera sets); 0 when the endpoint is not there or the descriptor is unreadable.
uint16_t EndpointPacketBytes(const UsbDevice& device, uint8_t endpoint);

// The identity of a camera: "bus%d.port:" and "%d," for each port on the way (at
// most 8).
std::string ZlkUsbPath(const UsbLocation& location);
