#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drivers/usb/AtikDeviceFiles.h"
#include "drivers/usb/AtikTransport.h"
#include "drivers/usb/USBReadResult.h"
#include "drivers/usb/USBTargets.h"
#include "support/Clock.h"

// What the protocols of the Atik IC24, Sci, Quicker and LF families share.

// The device data one open sends: the firmware and the configuration blocks it
// asked for.
struct AtikDeviceData {
    std::vector<AtikFirmwareRecord> firmware;
    std::map<AtikBlock, std::vector<uint8_t>> blocks;
};

// The family's own steps, run with the context mutex held once the device is open
// at alternate setting 1 and the state is in place. They fill in the parameters
// and return whether the camera can be used.
using AtikOpenSequence = std::function<bool(AtikCameraState& state, const AtikDeviceData& data,
                                            USBCameraParams& params)>;

// Reads and checks the device data first (a missing or malformed file fails the
// open before the device is touched); opens the device, makes the state, stores
// the camera as target, selects alternate setting 1 ("Failed to set alternate
// interface (<status>)") and runs the sequence. On success the parameters go to
// the camera on this thread; on failure the device is closed again.
bool atikOpen(USBDeviceContext& context, USBCameraTarget& camera,
              std::initializer_list<AtikBlock> blocks, const AtikOpenSequence& sequence);

// The sensor sizes an open accepts, on either side and in all.
constexpr int kAtikLargestSide = 16384;
constexpr int64_t kAtikLargestPixelCount = int64_t{64} << 20;

// Whether a sensor of this size can be used; logs why not.
bool atikUsableSensorSize(int width, int height);

// Polls the camera's readiness after the command that asks for it: every 30 ms a
// 2-byte receive, until its first byte is "I", at most 64 times. False when the
// camera did not become ready or a receive failed.
bool atikWaitUntilReady(USBDeviceContext& context);

// Sleeps on the current clock.
void atikPause(Clock::Duration duration);

// The first steps of the IC24, Quicker and LF opens: the firmware download,
// request 2 with P(0x00, 0x9F), request 1 with Q(0x00, 0x80), request 12 (1, 50) and
// (0, 50), then request 5 and a pause of 200 ms. A failure before request 5 pauses
// 200 ms too.
bool atikStartController(USBDeviceContext& context, std::span<const AtikFirmwareRecord> firmware);

// Receives a string reply: 2-byte units, keeping the first byte of each, up to a
// unit whose first byte is 0 or 29 units.
bool atikReceiveString(USBDeviceContext& context, std::string& text);

// A 16-bit command payload, little-endian.
std::array<uint8_t, 2> atikWord(uint16_t value);

// Transfer request 12, a timed control step of the opens.
bool atikTimedStep(USBDeviceContext& context, uint8_t value, uint16_t value16);

// The fields of the camera description that are used. Each field is received by
// the family's own means.
struct AtikDescription {
    uint16_t capabilities = 0;
    uint16_t widthField = 0;  // sensor width + 1
    uint16_t heightField = 0;
    uint16_t pixelWidth = 0;  // 1/100 micrometre
    uint16_t pixelHeight = 0;
};
using AtikFieldReceiver = std::function<bool(std::span<uint8_t> field)>;
using AtikStringReceiver = std::function<bool(std::string& text)>;

// Reads the description after the command that asks for it: a 16-bit field, two
// strings, the capabilities, width + 1, height + 1, the pixel sizes and three more
// 16-bit fields. None, with a log line, when a field does not arrive.
std::optional<AtikDescription> atikReadDescription(const AtikFieldReceiver& receiveField,
                                                   const AtikStringReceiver& receiveString);

// The parameters of a camera of this sensor size (16 bits per pixel, no colour
// matrix); false, with a log line, for a size that cannot be used.
bool atikSensorParams(int width, int height, const AtikDescription& description,
                      USBCameraParams& params);

// The longest exposure a readout block of the IC24 and Sci cameras carries, in
// milliseconds.
constexpr uint16_t kAtikLongestMilliseconds = 3000;

// The exposure value of an IC24 or Sci readout block for a duration in seconds: 0
// for none (or a duration that is no number or below 0), microseconds under 0.05 s,
// else milliseconds up to 3000; at least 1 in either unit. The duration is taken at
// single precision. `seconds` is what the camera will expose.
struct AtikExposure {
    uint16_t value = 0;
    bool microseconds = false;
    double seconds = 0;
};
AtikExposure atikExposureValue(double duration);

// The relay commands of the IC24 and Sci cameras.
enum class AtikRelayCommand : uint8_t {
    closeNorth = 20,  // relay bit 1
    closeSouth = 21,  // relay bit 2
    closeEast = 22,   // relay bit 4
    closeWest = 23,   // relay bit 8
    openAll = 24,
};

// Sets the guide relays of an IC24 or Sci camera through its own command sender:
// opens all, then closes north or else south, and east or else west, each 5 ms
// after the command before. Ends with false at the first command that fails.
bool atikSetGuideRelays(uint8_t relays, const std::function<bool(AtikRelayCommand)>& send);

// The eight P patterns that set up the controller's port lines, from P(0xFE, 0x01)
// to P(0x7F, 0x80), then the interface set-up (atikInitInterface). Sci and Quicker
// opens.
bool atikSetUpPortLines(USBDeviceContext& context);

// Receives the 16-bit little-endian pixels of a frame of this size and makes the
// gray image, on a plane of `planes`, to which it goes back when the image is let
// go; null, with a log line, when the frame did not arrive whole.
std::shared_ptr<FITSImage> atikReceivePixels(USBDeviceContext& context, int width, int height,
                                             const std::shared_ptr<PlaneRecycler>& planes);

// The data phase of a readout, with the context mutex held by `lock`, after the
// command that starts it: when the exposure is above 0 reports it as remaining and
// sleeps it; reports 0; receives the 16-bit pixels of the binned frame; releases
// the mutex and delivers the frame, or null when it did not arrive whole.
USBReadResult atikReceiveFrame(USBCommandLock& lock, USBDeviceContext& context,
                               USBCameraTarget& camera, double exposureSeconds, int binnedWidth,
                               int binnedHeight);

// The end of a readout that failed before its data phase: releases the mutex,
// delivers null to the camera, if there is one, and gives the reason.
USBReadResult atikReadFailed(USBCommandLock& lock, USBCameraTarget* camera, std::string reason);

// The reason of a readout that failed before its data phase for want of the
// device (gone), of an open camera, or because the frame asked for cannot be
// read; none when all is there.
std::optional<std::string> atikReadRefusal(const USBCommandLock& lock, bool open, bool usable);
