/*
 * Fills a buffer from a bulk endpoint by repeated reads of at most pieceLimit bytes. It stops
 * early on a failed or empty read and reports the bytes gathered so far.
 */
#include <algorithm>
#include <climits>

#include "usb/UsbDevice.h"

UsbTransfer usbReadFully(UsbDeviceHandle& handle, uint8_t endpoint, std::span<uint8_t> data,
                         size_t pieceLimit, unsigned timeoutMs) {
    // Backends take transfer lengths as int.
    const size_t piece = std::clamp<size_t>(pieceLimit, 1, INT_MAX);
    size_t done = 0;
    while (done < data.size()) {
        const size_t wanted = std::min(piece, data.size() - done);
        const UsbTransfer read = handle.bulkRead(endpoint, data.subspan(done, wanted), timeoutMs);
        // A read that reports more than was asked counts only up to the piece, so done never
        // passes data.size().
        done += std::min(read.length, wanted);
        if (!read.ok()) {
            return {read.status, done};
        }
        if (read.length == 0) {
            return {UsbStatus::timeout, done};
        }
    }
    return {UsbStatus::ok, done};
}
