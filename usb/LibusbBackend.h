#pragma once

#include <chrono>
#include <memory>

#include "usb/UsbBackend.h"

// The backend over libusb-1.0. It starts libusb and registers for hot-plug events
// (devices attached now included); an event thread of its own, stopped and joined
// when the backend goes, sees later arrivals and departures and hands them to the
// main queue. Where libusb cannot start or the system has no USB device files (a
// container, for instance), it logs one line and reports no devices. Devices and
// handles it gave out stay usable after the backend itself is gone.
//
// A set of bulk pieces that goes waits at most `drainLimit` for its cancelled
// transfers to end; those that do not end by then are given up (UsbBulkPieces).
inline constexpr std::chrono::milliseconds kLibusbDrainLimit{5000};
std::shared_ptr<UsbBackend> createLibusbBackend(
    std::chrono::milliseconds drainLimit = kLibusbDrainLimit);
