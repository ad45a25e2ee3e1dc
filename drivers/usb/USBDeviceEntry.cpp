/*
 * Finds a device's row in a family table by a linear scan.
 */
#include "drivers/usb/USBDeviceEntry.h"

const USBDeviceEntry* usbMatchEntry(std::span<const USBDeviceEntry> table, uint16_t vendorId,
                                    uint16_t productId) {
    for (const USBDeviceEntry& entry : table) {
        // A zero vendor id stops the scan, so rows after it are never matched.
        if (entry.vendorId == 0) {
            break;
        }
        if (entry.vendorId == vendorId && entry.productId == productId) {
            return &entry;
        }
    }
    return nullptr;
}
