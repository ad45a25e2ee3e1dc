/*
 * Translates libusb's call error codes and asynchronous transfer statuses into UsbStatus, each
 * through a switch whose default is error.
 */
#include "usb/LibusbStatus.h"

#include <libusb.h>

UsbStatus usbStatusOfLibusbError(int code) {
    switch (code) {
        case LIBUSB_SUCCESS:
            return UsbStatus::ok;
        case LIBUSB_ERROR_TIMEOUT:
            return UsbStatus::timeout;
        case LIBUSB_ERROR_PIPE:
            return UsbStatus::stall;
        case LIBUSB_ERROR_NO_DEVICE:
            return UsbStatus::gone;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return UsbStatus::unsupported;
        default:
            return UsbStatus::error;
    }
}

UsbStatus usbStatusOfLibusbTransfer(int status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return UsbStatus::ok;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return UsbStatus::timeout;
        case LIBUSB_TRANSFER_STALL:
            return UsbStatus::stall;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return UsbStatus::gone;
        // The transfer switch has no unsupported case, so cancelled, overflow and every other
        // unlisted transfer status all come out as error.
        default:
            return UsbStatus::error;
    }
}
