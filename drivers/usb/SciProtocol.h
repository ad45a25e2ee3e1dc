#pragma once

#include <array>
#include <cstddef>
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

// The protocol of the Atik Sci cameras (T5, VS and Infinity), over the shared Atik
// transport (AtikTransport.h). A command is a packet of "C", "M", "D", the command
// number, the payload and as many 0 bytes as the reply is long, sent as transfer
// request 6 (value 2, value16 3, index16 1) with a reply as long as the packet: the
// camera echoes the letters, the number and the payload, and the bytes behind them
// are the command's reply. Multi-byte values of payloads and replies are
// big-endian.
//
// Order of use: open once; per frame start, then read (exposures under a second
// right away with their duration, which the camera times; longer ones once counted
// down, with duration 0); abort and guide at any time; close. Every command
// sequence holds the context mutex for its whole length, sleeps included. A device
// that has been unplugged or closed fails every call without traffic.

enum class SciCommand : uint8_t {
    ping = 0,
    description = 1,  // 128-byte reply
    startStep1 = 2,   // 16-bit payload 0
    startStep2 = 4,
    startStep3 = 5,
    readFrame = 6,  // the readout block; the frame follows through a receive
    readiness = 44,
    status = 52,          // 6-byte reply
    coolerPresence = 54,  // 2-byte reply
    handshakeCheck = 80,  // the counter bytes; replies them with the second + 1
    handshakeEcho = 253,  // the counter bytes; replies them unchanged
};

constexpr size_t kSciDescriptionBytes = 128;

// Capability bits of the description.
constexpr uint16_t kSciCapabilityNoGuiderPort = 1 << 8;
constexpr uint16_t kSciCapabilityBit11 = 1 << 11;
constexpr uint16_t kSciCapabilityFilterWheel = 1 << 12;

// The flags of a readout block, bytes 14 and 15.
constexpr uint8_t kSciMicroseconds = 0x04;
constexpr uint8_t kSciReadoutFlags = 0x03;
constexpr uint8_t kSciNoExposure = 0x43;

// A command packet whose reply will be `replyLength` bytes.
std::vector<uint8_t> sciCommandPacket(SciCommand command, std::span<const uint8_t> payload,
                                      size_t replyLength);

// The fields of the camera description that are used.
struct SciDescription {
    uint16_t capabilities = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t pixelWidth = 0;  // 1/100 micrometre
    uint16_t pixelHeight = 0;
};

// Reads the description reply: four bytes, two strings of 2-byte units (the
// character in the second byte, a 0 there ends the string), then the capabilities,
// the sensor size and the pixel sizes. None, with a log line, when a string does
// not end within the reply or the fields behind it are not all in it.
std::optional<SciDescription> sciParseDescription(std::span<const uint8_t> reply);

// The 16-byte readout block: exposure value, horizontal and vertical binning, x, y,
// width and height in unbinned pixels (big-endian), then the unit flag (0x04 for
// microseconds) and 0x03, or 0x43 when the exposure value is 0.
std::array<uint8_t, 16> sciReadoutBlock(const AtikExposure& exposure, int horizontalBinning,
                                        int verticalBinning, int x, int y, int width, int height);

// The second byte of the handshake counter that every Sci camera of the process
// shares, as the last handshake sent it; the next handshake sends it + 1.
uint8_t sciHandshakeCounter();

std::unique_ptr<USBDiscovery> sciStartDiscovery(USBDriverTarget& driver);

// Opens the camera: checks the device data files, opens the device, loads the
// firmware, configures the interface, passes two handshakes and reads the
// description, which must give a usable sensor. Then waits for the camera to be
// ready and reads the cooler presence and the status; failures there do not fail
// the open. The parameters go to the camera on this thread before it returns. A
// failed open closes the device again and logs why.
bool sciOpen(USBDeviceContext& context, USBCameraTarget& camera);

// Starts a counted exposure (commands 2, 4 and 5); the dark flag is only kept.
bool sciStartExposure(USBDeviceContext& context, bool dark);
// Waits for the command sequence under way; the camera is sent nothing.
bool sciAbortExposure(USBDeviceContext& context);

// Reads the frame: x, y, width and height in unbinned sensor pixels. With a
// duration above 0 the camera times that exposure first (remaining reports it, then
// 0). Delivers ceil(width / horizontal binning) x floor(height / vertical binning)
// pixels through image once the context mutex is released; on any failure image
// receives null and the result says why.
USBReadResult sciReadPixels(USBDeviceContext& context, int x, int y, int width, int height,
                            int horizontalBinning, double duration, int verticalBinning);

// One guide pulse on both axes, in signed seconds (positive RA west, positive Dec
// north). Returns when the pulse is over; sends nothing for (0, 0).
void sciGuide(USBDeviceContext& context, double ra, double dec);

bool sciPing(USBDeviceContext& context);

void sciClose(USBDeviceContext& context);

// Without the context mutex: one command; the reply receives the bytes behind the
// echoed packet head.
bool sciCommand(USBDeviceContext& context, SciCommand command,
                std::span<const uint8_t> payload = {}, std::span<uint8_t> reply = {});
// Moves the shared counter on and checks both handshake steps' replies.
bool sciHandshake(USBDeviceContext& context);
// Opens all relays, then closes those of the bits, 5 ms apart (atikSetGuideRelays).
bool sciSetGuideRelays(USBDeviceContext& context, uint8_t relays);
