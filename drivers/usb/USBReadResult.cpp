/*
 * Builds the user-facing reason for a pixel read that came back empty or short.
 */
#include "drivers/usb/USBReadResult.h"

USBReadResult usbPixelsNotRead(const UsbTransfer& transfer, size_t expected) {
    const std::string status =
        transfer.ok() ? std::string() : " (" + std::string(usbStatusText(transfer.status)) + ")";
    // Example: 100 of 4096 bytes gives "only 100 of 4096 bytes of pixel data arrived", plus the
    // status in brackets only when the transfer failed.
    if (transfer.length == 0) {
        return USBReadResult::failed("no pixel data arrived" + status);
    }
    return USBReadResult::failed("only " + std::to_string(transfer.length) + " of " +
                                 std::to_string(expected) + " bytes of pixel data arrived" +
                                 status);
}
