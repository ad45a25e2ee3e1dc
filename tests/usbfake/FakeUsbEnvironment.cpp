/*
 * Installs fake USB and HID backends for the object's lifetime, saving the ones they replace, and
 * builds fake devices that it plugs into the fake USB backend.
 */
#include "tests/usbfake/FakeUsbEnvironment.h"

FakeUsbEnvironment::FakeUsbEnvironment()
    : usb_(std::make_shared<FakeUsbBackend>()),
      hid_(std::make_shared<FakeHidBackend>()),
      previousUsb_(setUsbBackend(usb_)),
      previousHid_(setHidBackend(hid_)) {}

FakeUsbEnvironment::~FakeUsbEnvironment() {
    // Restores in the reverse order of installation.
    setHidBackend(std::move(previousHid_));
    setUsbBackend(std::move(previousUsb_));
}

std::shared_ptr<FakeUsbDevice> FakeUsbEnvironment::plug(uint16_t vendorId, uint16_t productId,
                                                        UsbConfigDescriptor config) {
    auto device = std::make_shared<FakeUsbDevice>(vendorId, productId, std::move(config));
    usb_->plug(device);
    return device;
}
