#pragma once

#include <cstdint>
#include <memory>

#include "usb/UsbBackend.h"

// Opens the index-th attached device (counted from 1, in the backend's order)
// whose descriptor carries these ids. Null when there is no such device, when it
// cannot be opened, or for index 0. A device whose descriptor cannot be read ends
// the search there.
std::unique_ptr<UsbDeviceHandle> OpenUSBDeviceByIndex(UsbBackend& backend, uint16_t vendorId,
                                                      uint16_t productId, uint8_t index);
