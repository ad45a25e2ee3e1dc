#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "drivers/usb/USBDeviceContext.h"
#include "drivers/usb/USBDiscovery.h"
#include "drivers/usb/USBTargets.h"

// The protocol of the Atik LF cameras (Atik LF, Artemis LF, Atik KS11000p), over
// the shared Atik transport (AtikTransport.h). Commands are I2C writes to device
// 0x40 of "H", "S", "C", the command number and the payload. A reply field of n
// bytes arrives as 2n bytes of which every other one, from the first, counts.
//
// Order of use: open once; per frame start, then read; abort; close. The family
// has no guide port. Every command sequence holds the context mutex for its whole
// length, sleeps included; a device that has been unplugged or closed fails every
// call without traffic.

enum class LFCommand : uint8_t {
    ping = 0,
    prepare = 2,  // 16-bit: 0 at start, 1 at readout
    startStep2 = 4,
    startStep3 = 5,
    readFrame = 6,
    description = 10,
    echo = 17,
    readiness = 44,
    status = 52,
    resetEcho = 253,
};

constexpr uint8_t kLFCommandDevice = 0x40;

// The exposure code of the readout block for a duration in seconds, and the
// seconds it stands for: 0 for none (a duration of 0 or less, or no number); codes
// 1 to 9 are 1 to 9 ms, codes 10 to 255 (code - 9) x 10 ms. The duration is taken
// at single precision.
struct LFExposure {
    uint8_t code = 0;
    double seconds = 0;
};
LFExposure lfExposureCode(double duration);

// The 13-byte readout block: exposure code, horizontal and vertical binning, x + 1,
// y + 1, x + width + 1 and y + height + 1 (16-bit, little-endian), 0 and 3.
std::array<uint8_t, 13> lfReadoutBlock(uint8_t exposureCode, int horizontalBinning,
                                       int verticalBinning, int x, int y, int width, int height);

std::unique_ptr<USBDiscovery> lfStartDiscovery(USBDriverTarget& driver);

// Opens the camera: checks the device data files, opens the device, loads the
// firmware and blocks A and C, finds the echo (c = 100 to 119, resetting the echo
// after every miss) and reads the description, which must give a usable sensor.
// Waits for readiness and reads the status; failures there do not fail the open.
// The parameters go to the camera on this thread; a failed open closes the device.
bool lfOpen(USBDeviceContext& context, USBCameraTarget& camera);

bool lfStartExposure(USBDeviceContext& context, bool dark);
// Only waits for the command sequence under way; the camera has nothing to close.
bool lfAbortExposure(USBDeviceContext& context);

// Reads the frame: x, y, width and height in unbinned sensor pixels. With a
// duration above 0 the camera times that exposure first (remaining reports it, then
// 0). Delivers (width / horizontal binning) x (height / vertical binning) pixels
// through image once the context mutex is released; on any failure image receives
// null and the result is false.
bool lfReadPixels(USBDeviceContext& context, int x, int y, int width, int height,
                  int horizontalBinning, double duration, int verticalBinning);

bool lfPing(USBDeviceContext& context);

void lfClose(USBDeviceContext& context);

// Without the context mutex: one command.
bool lfCommand(USBDeviceContext& context, LFCommand command, std::span<const uint8_t> payload = {});
// Receives a field of buffer.size() bytes (2 x that many on the wire).
bool lfReceiveBytes(USBDeviceContext& context, std::span<uint8_t> buffer);
// Receives a string field one character at a time, up to a 0 or 29 characters.
bool lfReceiveString(USBDeviceContext& context, std::string& text);
