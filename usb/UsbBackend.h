#pragma once

#include <memory>
#include <vector>

#include "usb/UsbDevice.h"

// Receives the devices a backend sees come and go. Every call runs on the main
// thread: the devices attached when the watch starts are reported inside
// UsbBackend::watch itself, later arrivals and departures through the main queue.
// A device is reported as arrived at most once and leaves only after it arrived.
class UsbHotplugListener {
  public:
    virtual ~UsbHotplugListener() = default;
    virtual void deviceArrived(const std::shared_ptr<UsbDevice>& device) = 0;
    virtual void deviceLeft(const std::shared_ptr<UsbDevice>& device) = 0;
};

// A running watch. Destroying it (on the main thread) stops the reports at once,
// including those already on their way through the main queue.
class UsbWatch {
  public:
    virtual ~UsbWatch() = default;
};

// The USB system as the program sees it. The application installs the libusb
// backend; tests install a fake one.
class UsbBackend {
  public:
    virtual ~UsbBackend() = default;

    // False when the backend could not start (it logged why once) and will never
    // report a device.
    virtual bool available() const = 0;

    // Starts reporting devices to the listener, which must outlive the watch. Call
    // it on the main thread: the devices attached now are reported before it
    // returns.
    virtual std::unique_ptr<UsbWatch> watch(UsbHotplugListener& listener) = 0;

    // The devices attached now, in the system's order, without waiting for any
    // report; any thread. A device already reported is the same object.
    virtual std::vector<std::shared_ptr<UsbDevice>> devices() = 0;

    // How much the USB system itself logs: 0 nothing, then errors, warnings,
    // information, and 4 everything. Values outside are clamped.
    virtual void setLogLevel(int level) = 0;
};

// Installs the backend and returns the previous one. With none installed, callers
// find no devices.
std::shared_ptr<UsbBackend> setUsbBackend(std::shared_ptr<UsbBackend> backend);
std::shared_ptr<UsbBackend> usbBackend();
