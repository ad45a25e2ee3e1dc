#include "tests/usbfake/FakeUsbBackend.h"

// Wraps a UsbHotplugHub that watch, devices and plug all delegate to.
FakeUsbBackend::FakeUsbBackend() : hub_(std::make_shared<UsbHotplugHub>()) {}

std::unique_ptr<UsbWatch> FakeUsbBackend::watch(UsbHotplugListener& listener) {
    return hub_->watch(listener);
}

std::vector<std::shared_ptr<UsbDevice>> FakeUsbBackend::devices() {
    return hub_->presentDevices();
}

void FakeUsbBackend::plug(const std::shared_ptr<FakeUsbDevice>& device) {
    // The hook holds only weak pointers, so it keeps neither the hub nor the device alive. If
    // either is gone, an unplug reports nothing.
    device->setUnplugHook([hub = std::weak_ptr<UsbHotplugHub>(hub_),
                           weakDevice = std::weak_ptr<FakeUsbDevice>(device)] {
        const auto present = hub.lock();
        const auto unplugged = weakDevice.lock();
        if (present && unplugged) {
            present->left(unplugged);
        }
    });
    // A device that is already unplugged is never announced.
    if (!device->unplugged()) {
        hub_->arrived(device);
    }
}
