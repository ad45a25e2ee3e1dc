#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "drivers/usb/HIDDiscovery.h"

// The Starlight Xpress filter wheel, a HID device (ids in USBDeviceTables.h). It
// reports the filter in place and the number of filters in 2-byte input reports,
// and takes two output reports: a query (one 0 byte, no report id) that makes it
// report, and a selection (the filter number and 0, numbered with the filter
// number) that turns it to a filter. Nothing in the application uses it yet.

// The wheel side of the discovery: added and removed (HIDTarget) and the reports.
class SXWheelTarget : public HIDTarget {
  public:
    // Runs on the main thread.
    virtual void report(const HIDDeviceHandle& context, int filter, int filterCount) = 0;
};

// Starts discovery of the wheels; their reports go through sxWheelReport to the
// target. The devices attached now are reported before it returns.
std::unique_ptr<HIDDiscovery> sxWheelStartDiscovery(
    SXWheelTarget& target, Clock::Duration pollPeriod = std::chrono::seconds(1));

// Hands a 2-byte input report to the target; a shorter one is logged and dropped.
void sxWheelReport(SXWheelTarget& target, const HIDDeviceHandle& context,
                   std::span<const uint8_t> report);

// Asks the wheel to report. False, logged, when the report cannot be sent; false
// without a word for no context.
bool sxWheelQuery(const HIDDeviceHandle& context);

// Turns the wheel to the filter (from 1). False, logged, for a filter outside 1 to
// 255 or when the report cannot be sent; false without a word for no context.
bool sxWheelSelect(const HIDDeviceHandle& context, int filter);
