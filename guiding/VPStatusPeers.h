#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "DriverAPI/PXDevice.h"
#include "DriverAPI/PXDriver.h"

// The peer, on the status line and in the log (PXStatusController), of what a
// driver announces: the driver, by name, so that however many devices a
// driver's servers make come and go, they share its budget; a device announced
// without a driver is its own peer.
inline std::string announcer(const std::shared_ptr<PXDriver>& driver,
                             const std::shared_ptr<PXDevice>& device = nullptr) {
    if (driver) {
        return driver->name();
    }
    return device ? device->name() : std::string();
}

// The peer of what the application's own INDI server's clients send: one, so
// that all of them share one budget on the status line and in the log.
inline constexpr std::string_view kRemoteClientsPeer = "INDI clients";
