/*
 * Sets up a device context from its device, releases the open interface on teardown, and hands a
 * finished frame to the camera after the context mutex is let go.
 */
#include "drivers/usb/USBDeviceContext.h"

USBDeviceContext::USBDeviceContext(std::shared_ptr<UsbDevice> device)
    : device_(std::move(device)),
      locationId_(device_->location().id()),
      vendorId_(device_->vendorId()),
      productId_(device_->productId()),
      registryName_(device_->name()) {}

// The last holder lets go: nothing else can be using the device any more.
USBDeviceContext::~USBDeviceContext() {
    closeInterface();
}

void USBDeviceContext::closeInterface() {
    if (!open_) {
        return;
    }
    // The interface is released while the handle still exists; the reset that follows destroys the
    // handle.
    open_->handle->releaseInterface(open_->number);
    open_.reset();
}

void usbDeliverImage(USBCommandLock& lock, USBCameraTarget* camera,
                     std::shared_ptr<FITSImage> image) {
    // The mutex is released before the camera gets the frame, so the receiver runs without it.
    lock.unlock();
    if (camera) {
        camera->image(std::move(image));
    }
}
