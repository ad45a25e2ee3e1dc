#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One USB device beneath the real libusb, emulated by umockdev: its sysfs entry
// and device node, and its answers to the usbfs requests that libusb makes,
// written here. The test decides when each bulk URB completes and how; control
// URBs are answered at once (IN data all zero). Only for processes that run with
// umockdev's preload library (the test program restarts itself with it when it
// can); unavailableReason() says why a test cannot run otherwise.
//
// The device: bus 1, address 2, the given ids, one configuration with interface
// 0 and bulk endpoint 0x81 IN.
//
// How the emulated kernel takes a discard, as Linux does: the URB ends with
// -ENOENT and is reaped like any other (Discard::ends); or, as a system that
// never gives a transfer back, it is acknowledged and never ends
// (Discard::sticks). An unplug ends the pending URBs with -ESHUTDOWN; every
// later request fails with ENODEV.
//
// Thread-safe: umockdev answers on a thread of its own.
class MockUsbfsDevice {
  public:
    enum class Discard { ends, sticks };

    // Why the emulation cannot run in this process; none when it can.
    static std::optional<std::string> unavailableReason();

    MockUsbfsDevice(uint16_t vendorId, uint16_t productId);
    ~MockUsbfsDevice();
    MockUsbfsDevice(const MockUsbfsDevice&) = delete;
    MockUsbfsDevice& operator=(const MockUsbfsDevice&) = delete;

    // Whether the device was set up (false after a failure the test reports).
    bool ready() const;

    void setDiscard(Discard how);

    // Bulk URBs submitted and not yet completed (discarded ones that stick stay).
    size_t pending() const;
    // URBs the device was asked to discard, and URBs reaped, since it was made.
    size_t discards() const;
    size_t reaped() const;

    // Waits (real time, at most `limit`) until the count holds.
    bool waitForPending(size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) const;
    bool waitForReaped(size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) const;

    // Completes the oldest pending bulk URB with `length` bytes of `fill` (at
    // most its length) and the status (0 or a negative errno). False when none
    // is pending.
    bool completeOldest(uint8_t fill, size_t length, int status = 0);

    void unplug();

  private:
    struct State;
    std::shared_ptr<State> state_;
};
