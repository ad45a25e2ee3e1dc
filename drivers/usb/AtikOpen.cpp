/*
 * Carries out the part of an Atik open that every family shares, and the small helpers the family
 * opens call. atikOpen loads the firmware and the requested configuration blocks from their files
 * before it touches the device. It then opens the device and, under the command lock, installs the
 * camera target and a fresh AtikCameraState in the context. It selects alternate setting 1 and
 * runs the family's sequence. Only after the lock is released do the parameters reach the camera;
 * a failed open closes the device.
 */
#include "drivers/usb/AtikOpen.h"

#include <chrono>

#include "drivers/usb/USBOpenClose.h"
#include "drivers/usb/USBPipes.h"
#include "support/Clock.h"
#include "support/Log.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kReadinessPoll = 30ms;
constexpr int kReadinessPolls = 64;
constexpr uint8_t kReady = 'I';

// Keeps going after a failure, so every file is tried; if any one is missing, the result is none.
std::optional<AtikDeviceData> loadDeviceData(std::initializer_list<AtikBlock> blocks) {
    AtikDeviceData data;
    bool complete = true;
    if (auto firmware = atikLoadFirmwareFile()) {
        data.firmware = std::move(*firmware);
    } else {
        complete = false;
    }
    for (const AtikBlock block : blocks) {
        if (auto bytes = atikLoadBlockFile(block)) {
            data.blocks[block] = std::move(*bytes);
        } else {
            complete = false;
        }
    }
    return complete ? std::optional(std::move(data)) : std::nullopt;
}

}  // namespace

bool atikOpen(USBDeviceContext& context, USBCameraTarget& camera,
              std::initializer_list<AtikBlock> blocks, const AtikOpenSequence& sequence) {
    // Loading the data before usbOpenDevice means a bad file fails the open without any USB
    // traffic.
    const std::optional<AtikDeviceData> data = loadDeviceData(blocks);
    if (!data || !usbOpenDevice(context)) {
        return false;
    }
    USBCameraParams params;
    bool opened = false;
    {
        USBCommandLock lock(context);
        // The target and the state are installed even when the lock then tests false, so the close
        // path finds them in place.
        context.setTarget(&camera);
        auto made = std::make_unique<AtikCameraState>();
        // `made` owns nothing after the move; `state` refers to the object the context now holds.
        AtikCameraState& state = *made;
        context.setFamilyState(std::move(made));
        if (lock) {
            const UsbStatus status = usbSetAlternateInterface(context, kAtikAlternateSetting);
            if (status != UsbStatus::ok) {
                logFormat("Failed to set alternate interface (%s)", usbStatusText(status).data());
            } else {
                opened = sequence(state, *data, params);
            }
        }
    }
    // The lock's scope has ended here, so the close, and the camera.params call below, run without
    // the mutex held.
    if (!opened) {
        logMessage("Atik camera: the open failed, the camera stays closed");
        usbCloseDevice(context);
        return false;
    }
    camera.params(params);
    return true;
}

bool atikUsableSensorSize(int width, int height) {
    if (width < 1 || height < 1 || width > kAtikLargestSide || height > kAtikLargestSide ||
        int64_t{width} * height > kAtikLargestPixelCount) {
        logFormat("Atik camera: unusable sensor size %d x %d", width, height);
        return false;
    }
    return true;
}

bool atikWaitUntilReady(USBDeviceContext& context) {
    for (int poll = 0; poll < kReadinessPolls; ++poll) {
        // The pause comes before each receive, so the first poll is 30 ms after the command and
        // the wait lasts at least 64 x 30 ms = 1.92 s.
        atikPause(kReadinessPoll);
        uint8_t reply[2];
        if (!atikReceive(context, reply)) {
            return false;
        }
        if (reply[0] == kReady) {
            return true;
        }
    }
    return false;
}

void atikPause(Clock::Duration duration) {
    currentClock()->sleepFor(duration);
}
