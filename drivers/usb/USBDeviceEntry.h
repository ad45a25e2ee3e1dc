#pragma once

#include <cstdint>
#include <span>

// One row of a camera family's device table.
struct USBDeviceEntry {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // The camera name reported to the driver; null to use the device's own name.
    const char* name = nullptr;
};

// The first row, in table order, whose vendor and product ids both equal the
// device's; null when none does. A row with vendor id 0 ends the table early.
const USBDeviceEntry* usbMatchEntry(std::span<const USBDeviceEntry> table, uint16_t vendorId,
                                    uint16_t productId);
