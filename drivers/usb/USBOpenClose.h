#pragma once

#include "drivers/usb/USBDeviceContext.h"

// Opens the device and claims its first interface at alternate setting 0, after
// selecting the first configuration. Returns true only when every step worked;
// otherwise whatever the attempt had opened is undone, so the device can be
// opened again later. Logs "Failed to open USB device (<status>)" or "Failed to
// open interface (<status>)"; a device without an interface fails silently. An
// open device is closed first. A family open that fails after this call succeeded
// calls usbCloseDevice to undo it.
bool usbOpenDevice(USBDeviceContext& context);

// Releases the interface, closes the device and frees the family state, under the
// context mutex. Harmless on a closed or unplugged device; it may be opened again.
void usbCloseDevice(USBDeviceContext& context);

// Logs the pipes of the opened interface, "Pipe <n> address <hex> packet size <n>",
// from pipe 0 (the control pipe) to the last endpoint of the current alternate
// setting.
void usbLogPipes(const USBDeviceContext& context);
