#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "drivers/usb/USBDeviceContext.h"

// Transfers on the opened interface of a context, by pipe number: pipe 0 is the
// control pipe, pipe n the n-th endpoint (from 1) of the interface's current
// alternate setting, as its descriptor lists them. The functions take no lock: a
// family protocol calls them inside its command sequence (USBCommandLock), or
// during its open. Each fails with UsbStatus::gone once the device has gone (and
// the first to find it gone marks the context, ahead of the removal report) and
// with UsbStatus::error when the device is not open, the pipe does not exist or
// goes the other way.
//
// A bulk transfer that the device stalls leaves its endpoint halted, and every
// later transfer on it stalls too, until the host clears the halt. The transfer
// functions clear it at both ends as soon as they see the stall, before they
// report it, so that the pipe serves the next transfer.

// The number of endpoints of the current alternate setting; 0 when not open.
int usbPipeCount(const USBDeviceContext& context);

// The endpoint behind pipe n (from 1), if there is one.
std::optional<UsbEndpointDescriptor> usbPipeEndpoint(const USBDeviceContext& context, int pipe);

UsbTransfer usbWritePipe(USBDeviceContext& context, int pipe, std::span<const uint8_t> data,
                         unsigned timeoutMs);
UsbTransfer usbReadPipe(USBDeviceContext& context, int pipe, std::span<uint8_t> data,
                        unsigned timeoutMs);

// Reads exactly data.size() bytes from the pipe in reads of at most `pieceLimit`
// bytes, advancing by what each read brought; a read that brings nothing counts as
// a time-out (see usbReadFully).
UsbTransfer usbReadPipeFully(USBDeviceContext& context, int pipe, std::span<uint8_t> data,
                             size_t pieceLimit, unsigned timeoutMs);

// Control requests on pipe 0; the request type's direction bit must match.
UsbTransfer usbControlRead(USBDeviceContext& context, const UsbControlSetup& setup,
                           std::span<uint8_t> data, unsigned timeoutMs);
UsbTransfer usbControlWrite(USBDeviceContext& context, const UsbControlSetup& setup,
                            std::span<const uint8_t> data, unsigned timeoutMs);

// Clears a stall of the pipe at both ends.
UsbStatus usbClearPipeStall(USBDeviceContext& context, int pipe);

// Selects an alternate setting of the opened interface; the pipes follow it.
UsbStatus usbSetAlternateInterface(USBDeviceContext& context, uint8_t alternateSetting);
