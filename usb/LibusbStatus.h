#pragma once

#include "usb/UsbTypes.h"

// What the libusb backend makes of libusb's outcomes: each error code of a call
// (LIBUSB_SUCCESS, LIBUSB_ERROR_...) and each status of an asynchronous transfer
// (LIBUSB_TRANSFER_...) becomes one of the closed set of UsbStatus. A time-out is
// `timeout`, a stall (a halted endpoint, a refused control request) `stall`, a
// device that has gone `gone`, what libusb cannot do on this system
// `unsupported`; everything else, an overflow (the device sent more than was
// asked for) included, is `error`.
UsbStatus usbStatusOfLibusbError(int code);
UsbStatus usbStatusOfLibusbTransfer(int status);
