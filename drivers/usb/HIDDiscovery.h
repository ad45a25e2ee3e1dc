#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "support/Clock.h"
#include "usb/UsbTypes.h"

class HIDDeviceContext;
using HIDDeviceHandle = std::shared_ptr<HIDDeviceContext>;

// The object told of the HID devices one discovery finds. Both calls run on the
// main thread; after removed the context sends nothing and its reports stop.
class HIDTarget {
  public:
    virtual ~HIDTarget() = default;
    virtual void added(const HIDDeviceHandle& context) = 0;
    virtual void removed(const HIDDeviceHandle& context) = 0;
};

// Receives each input report of a device, on the main thread.
using HIDReportCallback =
    std::function<void(const HIDDeviceHandle& context, std::span<const uint8_t> report)>;

// One HID device that a discovery matched and opened.
class HIDDeviceContext {
  public:
    virtual ~HIDDeviceContext() = default;

    virtual const std::string& path() const = 0;
    virtual uint16_t vendorId() const = 0;
    virtual uint16_t productId() const = 0;
    virtual bool gone() const = 0;

    // Sends an output report. With report id 0 the bytes are the report; with
    // another id they are a numbered report and begin with that id. Any thread.
    virtual UsbStatus sendReport(uint8_t reportId, std::span<const uint8_t> bytes) = 0;
};

// A running HID discovery. Destroying it (on the main thread) stops polling and
// the devices' report readers.
class HIDDiscovery {
  public:
    virtual ~HIDDiscovery() = default;
};

// Starts discovery of the HID devices with these ids on the installed HID backend.
// The backend has no hot-plug events, so the main queue lists the devices every
// `pollPeriod`; the devices attached now are reported before it returns. Each new
// device is opened and reported with added; when a report callback is given, a
// reader thread per device waits for input reports of up to `reportSize` bytes
// and hands each to the callback on the main queue. A device that can no longer
// be listed is reported with removed, its reader stopped.
std::unique_ptr<HIDDiscovery> hidStartDiscovery(
    HIDTarget& target, uint16_t vendorId, uint16_t productId, HIDReportCallback callback,
    size_t reportSize, Clock::Duration pollPeriod = std::chrono::seconds(1));
