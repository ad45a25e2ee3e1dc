// How the libusb backend reads libusb's outcomes, for every transfer and call
// after start-up: the closed set of statuses that the layers above act on.
#include <gtest/gtest.h>
#include <libusb.h>

#include "usb/LibusbStatus.h"

// Only success, timeout, pipe, no-device and not-supported get statuses of their own. Overflow,
// the other codes, -1000 (outside libusb's set) and a positive 1 all read as error.
TEST(LibusbStatus, ErrorCodesOfCalls) {
    struct Case {
        int code;
        UsbStatus status;
    };
    // Each row pairs one call code with the single status it must map to.
    const Case cases[] = {
        {LIBUSB_SUCCESS, UsbStatus::ok},
        {LIBUSB_ERROR_TIMEOUT, UsbStatus::timeout},
        {LIBUSB_ERROR_PIPE, UsbStatus::stall},
        {LIBUSB_ERROR_NO_DEVICE, UsbStatus::gone},
        {LIBUSB_ERROR_OVERFLOW, UsbStatus::error},
        {LIBUSB_ERROR_NOT_SUPPORTED, UsbStatus::unsupported},
        {LIBUSB_ERROR_IO, UsbStatus::error},
        {LIBUSB_ERROR_ACCESS, UsbStatus::error},
        {LIBUSB_ERROR_BUSY, UsbStatus::error},
        {LIBUSB_ERROR_NOT_FOUND, UsbStatus::error},
        {LIBUSB_ERROR_INTERRUPTED, UsbStatus::error},
        {LIBUSB_ERROR_NO_MEM, UsbStatus::error},
        {LIBUSB_ERROR_OTHER, UsbStatus::error},
        {-1000, UsbStatus::error},
        {1, UsbStatus::error},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE prints the code beside any failing expectation, so a failure names its row.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(usbStatusOfLibusbError(c.code), c.status);
    }
}

// Transfer statuses follow the call codes for ok, timeout, stall and gone. Overflow, error,
// cancelled and an unknown 99 all read as error, and no transfer status maps to unsupported.
TEST(LibusbStatus, StatusesOfTransfers) {
    struct Case {
        int status;
        UsbStatus mapped;
    };
    const Case cases[] = {
        {LIBUSB_TRANSFER_COMPLETED, UsbStatus::ok},
        {LIBUSB_TRANSFER_TIMED_OUT, UsbStatus::timeout},
        {LIBUSB_TRANSFER_STALL, UsbStatus::stall},
        {LIBUSB_TRANSFER_NO_DEVICE, UsbStatus::gone},
        {LIBUSB_TRANSFER_OVERFLOW, UsbStatus::error},
        {LIBUSB_TRANSFER_ERROR, UsbStatus::error},
        {LIBUSB_TRANSFER_CANCELLED, UsbStatus::error},
        {99, UsbStatus::error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(usbStatusOfLibusbTransfer(c.status), c.mapped);
    }
}
