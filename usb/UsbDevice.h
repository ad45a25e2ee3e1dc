#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "usb/UsbBulkPieces.h"
#include "usb/UsbTypes.h"

class UsbDeviceHandle;

// An attached USB device, as a backend reports it. It can be described without
// being opened. The backend gives the same object for the same attachment for as
// long as anyone holds it; a device plugged in again is a new object.
class UsbDevice {
  public:
    virtual ~UsbDevice() = default;

    virtual uint16_t vendorId() const = 0;
    virtual uint16_t productId() const = 0;
    // bMaxPacketSize0: the packet size of the control endpoint.
    virtual uint8_t controlPacketSize() const = 0;
    // Reads the device descriptor's ids afresh, as an enumeration does; none when
    // the system cannot read it. vendorId() and productId() keep what was read
    // when the device arrived.
    virtual std::optional<UsbDeviceDescriptor> readDescriptor() const = 0;
    virtual UsbLocation location() const = 0;
    // The name the system gives the device (its product text where known).
    virtual std::string name() const = 0;
    // The configuration descriptor with this index (0 is the first), if readable.
    virtual std::optional<UsbConfigDescriptor> configDescriptor(uint8_t index) const = 0;

    // Opens the device for transfers. On failure the status says why and the
    // handle is null.
    struct Opened {
        UsbStatus status = UsbStatus::error;
        std::unique_ptr<UsbDeviceHandle> handle;
    };
    virtual Opened open() = 0;
};

// An opened device. Every operation blocks the calling thread until it ends or its
// time-out (milliseconds; 0 waits without limit) passes, and may be called from any
// thread; the caller serialises command sequences. Once the device is unplugged,
// every operation fails with UsbStatus::gone, and a transfer that is waiting ends
// with it. Destroying the handle releases its claimed interfaces and closes it.
class UsbDeviceHandle {
  public:
    virtual ~UsbDeviceHandle() = default;

    virtual UsbStatus setConfiguration(uint8_t configurationValue) = 0;
    virtual UsbStatus claimInterface(uint8_t interfaceNumber) = 0;
    virtual UsbStatus releaseInterface(uint8_t interfaceNumber) = 0;
    virtual UsbStatus setAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting) = 0;

    // A control transfer whose request type says device to host; reads up to
    // data.size() bytes.
    virtual UsbTransfer controlRead(const UsbControlSetup& setup, std::span<uint8_t> data,
                                    unsigned timeoutMs) = 0;
    // A control transfer whose request type says host to device.
    virtual UsbTransfer controlWrite(const UsbControlSetup& setup, std::span<const uint8_t> data,
                                     unsigned timeoutMs) = 0;
    // Bulk transfers on an endpoint of the claimed interface's current setting.
    virtual UsbTransfer bulkRead(uint8_t endpoint, std::span<uint8_t> data, unsigned timeoutMs) = 0;
    virtual UsbTransfer bulkWrite(uint8_t endpoint, std::span<const uint8_t> data,
                                  unsigned timeoutMs) = 0;
    // Clears a halt (stall) on the endpoint, at both ends.
    virtual UsbStatus clearHalt(uint8_t endpoint) = 0;
    // Resets the device on its port. The handle stays usable when the device comes
    // back as it was; gone when it does not.
    virtual UsbStatus resetDevice() = 0;

    // Prepares asynchronous reads of a bulk IN endpoint into `buffer`, split into
    // pieces of `pieceBytes` (see UsbBulkPieces). `keeper`, when given, owns the
    // buffer's memory: the set holds it for as long as a piece may still write
    // there. Error for an empty buffer, no piece size or an OUT endpoint.
    virtual UsbBulkPieces::Prepared prepareBulkPieces(uint8_t endpoint, std::span<uint8_t> buffer,
                                                      size_t pieceBytes,
                                                      std::shared_ptr<const void> keeper = {}) = 0;
};

// Reads exactly data.size() bytes from a bulk IN endpoint in transfers of at most
// `pieceLimit` bytes, each with the time-out, advancing by what each transfer
// actually brought. Ends at the first failure. A transfer that ends well but brings
// nothing counts as a time-out, so a device that keeps sending empty packets cannot
// hold the caller forever. The length moved is what arrived before the end.
UsbTransfer usbReadFully(UsbDeviceHandle& handle, uint8_t endpoint, std::span<uint8_t> data,
                         size_t pieceLimit, unsigned timeoutMs);
