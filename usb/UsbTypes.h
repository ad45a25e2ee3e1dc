#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Values shared by every USB backend and its users: the outcome of a transfer and
// the descriptors of a device, copied out of the backend so that they stay valid
// however long the caller keeps them.

// The outcome of a USB operation. Backends map their own error codes onto this
// closed set; nothing above the backend sees a backend's codes.
enum class UsbStatus {
    ok,
    timeout,      // nothing (or not everything) arrived in time
    stall,        // the endpoint answered with a stall (halt) or refused a control request
    gone,         // the device has been unplugged
    error,        // any other failure: I/O, protocol, access, a request the device cannot take
    unsupported,  // the backend cannot do this at all
};

// "ok", "time-out", "stall", "gone", "error" or "unsupported", for log lines.
std::string_view usbStatusText(UsbStatus status);

// A finished transfer: its status and the bytes moved before it ended. A failed
// transfer may still have moved some bytes.
struct UsbTransfer {
    UsbStatus status = UsbStatus::error;
    size_t length = 0;

    bool ok() const { return status == UsbStatus::ok; }
};

// The setup stage of a control transfer; the data length is the size of the buffer
// handed over with it. Bit 7 of the request type gives the direction (set: device
// to host).
struct UsbControlSetup {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;

    bool isIn() const { return (requestType & 0x80) != 0; }
};

enum class UsbTransferType : uint8_t { control = 0, isochronous = 1, bulk = 2, interrupt = 3 };

struct UsbEndpointDescriptor {
    uint8_t address = 0;  // bit 7 set for IN (device to host), bits 0-3 the number
    uint8_t attributes = 0;
    uint16_t maxPacketSize = 0;
    uint8_t interval = 0;

    bool isIn() const { return (address & 0x80) != 0; }
    UsbTransferType type() const { return static_cast<UsbTransferType>(attributes & 0x03); }
};

// One alternate setting of an interface, with its endpoints in descriptor order.
struct UsbAltSettingDescriptor {
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    std::vector<UsbEndpointDescriptor> endpoints;
};

// An interface: its alternate settings in descriptor order.
struct UsbInterfaceDescriptor {
    std::vector<UsbAltSettingDescriptor> altSettings;

    // The setting with this bAlternateSetting, or null.
    const UsbAltSettingDescriptor* altSetting(uint8_t alternateSetting) const;
};

struct UsbConfigDescriptor {
    uint8_t configurationValue = 1;
    std::vector<UsbInterfaceDescriptor> interfaces;
};

// The identity part of a device's descriptor.
struct UsbDeviceDescriptor {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// Where a device sits: its bus and the port numbers from the root hub down (at
// most eight levels).
struct UsbLocation {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;

    // A 32-bit id that tells attached devices apart: the bus in the top byte, then
    // one 4-bit nibble per port (at most six levels), the first port highest.
    uint32_t id() const;
};
