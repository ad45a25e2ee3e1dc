#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include "drivers/usb/AtikDeviceFiles.h"
#include "drivers/usb/AtikTransport.h"
#include "drivers/usb/USBTargets.h"
#include "support/Clock.h"

// What the opens of the Atik families share.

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
