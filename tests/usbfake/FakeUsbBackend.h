#pragma once

#include <atomic>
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
    // In the order the devices were plugged in.
    std::vector<std::shared_ptr<UsbDevice>> devices() override;
    void setLogLevel(int level) override { logLevel_ = level; }

    // Attaches the device; device->unplug() detaches it again.
    void plug(const std::shared_ptr<FakeUsbDevice>& device);
    // The last level set, -1 before any.
    int logLevel() const { return logLevel_; }

  private:
    const std::shared_ptr<UsbHotplugHub> hub_;
    std::atomic<int> logLevel_{-1};
};
