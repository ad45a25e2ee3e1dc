#pragma once

#include <memory>

#include "tests/usbfake/FakeHidBackend.h"
#include "tests/usbfake/FakeUsbBackend.h"

// Installs a fake USB backend and a fake HID backend for the life of the object
// and puts the previous ones back afterwards. Use it together with a
// TestEnvironment, whose run loop is the main queue the reports arrive on.
class FakeUsbEnvironment {
  public:
    FakeUsbEnvironment();
    ~FakeUsbEnvironment();
    FakeUsbEnvironment(const FakeUsbEnvironment&) = delete;
    FakeUsbEnvironment& operator=(const FakeUsbEnvironment&) = delete;

    FakeUsbBackend& usb() { return *usb_; }
    FakeHidBackend& hid() { return *hid_; }

    // Makes a device with these ids and configuration and plugs it in.
    std::shared_ptr<FakeUsbDevice> plug(uint16_t vendorId, uint16_t productId,
                                        UsbConfigDescriptor config);

  private:
    const std::shared_ptr<FakeUsbBackend> usb_;
    const std::shared_ptr<FakeHidBackend> hid_;
    std::shared_ptr<UsbBackend> previousUsb_;
    std::shared_ptr<HidBackend> previousHid_;
};
