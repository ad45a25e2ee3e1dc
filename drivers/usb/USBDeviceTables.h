#pragma once

#include <cstdint>
#include <span>

#include "drivers/usb/USBDeviceEntry.h"

// The device tables of the USB camera families, in matching order: each family's
// discovery reports the devices its table names.
extern const std::span<const USBDeviceEntry> sxDeviceTable;
extern const std::span<const USBDeviceEntry> ic24DeviceTable;
extern const std::span<const USBDeviceEntry> sciDeviceTable;
extern const std::span<const USBDeviceEntry> quickerDeviceTable;
extern const std::span<const USBDeviceEntry> gpDeviceTable;
extern const std::span<const USBDeviceEntry> lfDeviceTable;

struct USBCameraFamily {
    const char* name;
    std::span<const USBDeviceEntry> table;
};

// Every family with its table, for checks that must cover them all (the device
// access rules, for one).
std::span<const USBCameraFamily> usbCameraFamilies();

// The Starlight Xpress filter wheel, a HID device with 2-byte input reports.
constexpr uint16_t sxWheelVendorId = 0x1278;
constexpr uint16_t sxWheelProductId = 0x0920;
