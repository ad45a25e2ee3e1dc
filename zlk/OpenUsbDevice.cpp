#include "zlk/OpenUsbDevice.h"

std::unique_ptr<UsbDeviceHandle> OpenUSBDeviceByIndex(UsbBackend& backend, uint16_t vendorId,
                                                      uint16_t productId, uint8_t index) {
    if (index == 0) {
        return nullptr;
    }
    int matches = 0;
    for (const std::shared_ptr<UsbDevice>& device : backend.devices()) {
        const std::optional<UsbDeviceDescriptor> descriptor = device->readDescriptor();
        if (!descriptor) {
            return nullptr;
        }
        if (descriptor->vendorId == vendorId && descriptor->productId == productId &&
            ++matches == index) {
            return std::move(device->open().handle);
        }
    }
    return nullptr;
}
