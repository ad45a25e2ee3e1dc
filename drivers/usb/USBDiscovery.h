#pragma once

#include <memory>
#include <span>

#include "drivers/usb/USBDeviceEntry.h"
#include "drivers/usb/USBTargets.h"

// A running discovery of one camera family. Its owner (the family's driver) keeps
// it for as long as it wants to hear of devices; destroying it on the main thread
// stops the reports at once. The contexts it handed out stay valid for whoever
// still holds them.
class USBDiscovery {
  public:
    virtual ~USBDiscovery() = default;
};

// Starts discovery of the devices named by the table, on the main thread: devices
// attached now are reported to the target (added) before it returns, later
// arrivals and departures (added, removed) on the main queue. Devices in no row
// are passed over without a word; for a device that two rows name, the first row
// counts. With no USB backend installed nothing is ever reported (one log line).
std::unique_ptr<USBDiscovery> usbStartDiscovery(USBDriverTarget& target,
                                                std::span<const USBDeviceEntry> table);
