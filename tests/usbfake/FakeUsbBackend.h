#pragma once

#include <memory>

#include "tests/usbfake/FakeUsbDevice.h"
#include "usb/UsbBackend.h"
#include "usb/UsbHotplugHub.h"

// A USB backend of fake devices. Plugging and unplugging works from any thread and
// reaches the watches the way the real backend's events do: devices attached when
// a watch starts inside watch(), later changes through the main queue.
class FakeUsbBackend final : public UsbBackend {
  public:
    FakeUsbBackend();

    bool available() const override { return true; }
    std::unique_ptr<UsbWatch> watch(UsbHotplugListener& listener) override;

    // Attaches the device; device->unplug() detaches it again.
    void plug(const std::shared_ptr<FakeUsbDevice>& device);

  private:
    const std::shared_ptr<UsbHotplugHub> hub_;
};
