#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "drivers/usb/AtikFamily.h"
#include "drivers/usb/USBDeviceContext.h"
#include "drivers/usb/USBDiscovery.h"
#include "drivers/usb/USBReadResult.h"
#include "drivers/usb/USBTargets.h"

// The protocol of the Atik IC24 cameras (the 314, 320, 383, 4xx, One, 16200, FS
// and TS models), over the shared Atik transport (AtikTransport.h). Commands go to
// pipe 3 as frames, "C", 0, "M", 0, "D", 0, the command number, 0, the payload and
// a pad byte to an even length, each completed by transfer request 10; replies are
// received field by field.
//
// Order of use: open once; per frame start, then read (short exposures right away
// with their duration, which the camera times; longer ones once counted down, with
// duration 0); abort and guide at any time; close. Every command sequence holds the
// context mutex for its whole length, sleeps included. A device that has been
// unplugged or closed fails every call without traffic.

enum class IC24Command : uint8_t {
    ping = 0,
    description = 1,
    prepare = 2,  // 16-bit: 0 at start, 1 at readout
    startStep2 = 4,
    startStep3 = 5,
    readFrame = 6,
    shutter = 9,  // 16-bit: 1 open, 0 close
    closeRelay1 = 20,
    closeRelay2 = 21,
    closeRelay4 = 22,
    closeRelay8 = 23,
    openRelays = 24,
    readiness = 44,
    status = 52,
    echo = 80,
    filterWheelStatus = 135,
};

// Capability bits of the description.
constexpr uint16_t kIC24CapabilityShutter = 1 << 7;
constexpr uint16_t kIC24CapabilityNoGuiderPort = 1 << 8;
constexpr uint16_t kIC24CapabilityFilterWheel = 1 << 12;

// The product that reports the wrong sensor size, and the size it has.
constexpr uint16_t kIC24FixedSizeProduct = 0xdf31;
constexpr int kIC24FixedSizeWidth = 3326;
constexpr int kIC24FixedSizeHeight = 2504;

// Flags of the readout block.
constexpr uint16_t kIC24ReadoutFlags = 0x0003;
constexpr uint16_t kIC24Microseconds = 0x0400;
constexpr uint16_t kIC24Dark = 0x1000;

// The 16-byte readout block: exposure value, horizontal and vertical binning, x, y,
// width and height in unbinned pixels, flags; little-endian.
std::array<uint8_t, 16> ic24ReadoutBlock(const AtikExposure& exposure, int horizontalBinning,
                                         int verticalBinning, int x, int y, int width, int height,
                                         bool dark);

// A command frame.
std::vector<uint8_t> ic24CommandFrame(IC24Command command, std::span<const uint8_t> payload);

std::unique_ptr<USBDiscovery> ic24StartDiscovery(USBDriverTarget& driver);

// Opens the camera: checks the device data files, opens the device, loads the
// firmware, configures the interface, checks the echo and reads the EEPROM and the
// description, which must give a usable sensor. Waits for readiness, reads the
// status and, for a camera with a filter wheel, waits for the wheel (5 s, then up
// to 20 polls 0.5 s apart); failures there do not fail the open. The parameters go
// to the camera on this thread before it returns. A failed open closes the device
// again and logs why.
bool ic24Open(USBDeviceContext& context, USBCameraTarget& camera);

// Starts an exposure; opens the shutter unless dark (cameras with a shutter).
bool ic24StartExposure(USBDeviceContext& context, bool dark);
// Closes the shutter.
bool ic24AbortExposure(USBDeviceContext& context);

// Reads the frame: x, y, width and height in unbinned sensor pixels. With a
// duration above 0 the camera times that exposure first (remaining reports it, then
// 0). Delivers (width / horizontal binning) x (height / vertical binning) pixels
// through image once the context mutex is released; on any failure image receives
// null and the result says why.
USBReadResult ic24ReadPixels(USBDeviceContext& context, int x, int y, int width, int height,
                             int horizontalBinning, double duration, int verticalBinning);

// One guide pulse on both axes, in signed seconds (positive RA west, positive Dec
// north). Returns when the pulse is over; sends nothing for (0, 0).
void ic24Guide(USBDeviceContext& context, double ra, double dec);

bool ic24Ping(USBDeviceContext& context);

void ic24Close(USBDeviceContext& context);

// Without the context mutex: one command and its completion.
bool ic24SendCommand(USBDeviceContext& context, IC24Command command,
                     std::span<const uint8_t> payload = {});
// Receives a reply field into the buffer, or drops it with no buffer; a length of
// 0 succeeds without traffic.
bool ic24ReceiveOrSkip(USBDeviceContext& context, uint8_t* buffer, size_t length);
// Receives a string field: 2-byte units, keeping the first byte of each, up to a
// unit whose first byte is 0 or 29 units.
bool ic24ReceiveString(USBDeviceContext& context, std::string& text);
// Opens all relays, then closes those of the bits, 5 ms apart (atikSetGuideRelays).
bool ic24SetGuideRelays(USBDeviceContext& context, uint8_t relays);
