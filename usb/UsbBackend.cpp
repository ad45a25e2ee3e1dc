/*
 * Installs and reads the process-wide backend through InstalledBackend; exchange hands back the
 * one replaced.
 */
#include "usb/UsbBackend.h"

#include "usb/InstalledBackend.h"

std::shared_ptr<UsbBackend> setUsbBackend(std::shared_ptr<UsbBackend> backend) {
    return InstalledBackend<UsbBackend>::exchange(std::move(backend));
}

std::shared_ptr<UsbBackend> usbBackend() {
    return InstalledBackend<UsbBackend>::get();
}
