/*
 * Installs and reads the process-wide HID backend through InstalledBackend's locked shared slot.
 */
#include "usb/HidBackend.h"

#include "usb/InstalledBackend.h"

std::shared_ptr<HidBackend> setHidBackend(std::shared_ptr<HidBackend> backend) {
    return InstalledBackend<HidBackend>::exchange(std::move(backend));
}

std::shared_ptr<HidBackend> hidBackend() {
    return InstalledBackend<HidBackend>::get();
}
