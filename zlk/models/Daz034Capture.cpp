/*
 * Provides the stream hooks and long-exposure pass built on fx3 commands and camera registers.
 * Exposure, clock and line length are read from the shared camera state on every call, and a long
 * exposure may end its mode after the frame is read.
 */
#include <algorithm>

#include "zlk/CaptureRun.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/Camera034.h"
#include "zlk/models/Daz034Row.h"

// The DAZ034AZ's capture steps: its stream start and stop, its frame timing
// (worked out every pass: the line length follows the exposure) and its long
// exposures, which the sensor counts in 0x2FFF lines while the host waits out the
// rest.

namespace daz034capture {

constexpr uint8_t kImageEndpoint = 0x82;
constexpr int64_t kStartPauseMs = 100;
constexpr int64_t kLongStartPauseMs = 200;
constexpr int64_t kLongLeavePauseMs = 100;
constexpr uint64_t kLongStepsFromUs = 1001000;
constexpr int64_t kLongStepMs = 500;
constexpr int64_t kLongReadExtraMs = 1000;
// Exposures and lines up to which the long-exposure mode ends.
constexpr uint64_t kLeaveMaxUs = 59999999;
constexpr uint64_t kLeaveLinesMax = 0xFFFE;

// Computed as clock x us minus kExposureTicks, divided by the line length, which is raised to at
// least 1 so a zero length cannot divide by zero.
uint64_t exposureLines(const CCameraBase& camera, uint64_t us) {
    const uint64_t line = std::max<uint16_t>(camera.lineLength, 1);
    return (static_cast<uint64_t>(camera.cmosClock) * us - daz034::kExposureTicks) / line;
}

}  // namespace daz034capture

void daz034::prepareStream(CCameraBase& camera) {
    camera.fx3.SendCMD(kStopStream);
}

void daz034::startStream(CCameraBase& camera) {
    camera.StopLongExp();
    captureSleepMs(camera, daz034capture::kStartPauseMs);
    camera.fx3.SendCMD(kStartStream);
}

void daz034::stopStream(CCameraBase& camera) {
    camera.fx3.SendCMD(kStopStream);
}

// Computed as (bin x height + kBlankLines) lines of lineLength ticks, less kFrameTicks, over the
// clock. A clock of 0 or less gives 0.
int32_t daz034::frameTimeUs(const CCameraBase& camera) {
    const int64_t clock = camera.cmosClock;
    if (clock <= 0) {
        return 0;
    }
    const int64_t lines = int64_t{camera.bin} * camera.height + kBlankLines;
    return static_cast<int32_t>((lines * camera.lineLength - kFrameTicks) / clock);
}

// A short exposure waits one frame plus 5 ms, so a 33000 us frame gives 38 ms. Otherwise the wait
// is the exposure plus 1 s, so 2 s gives 3000 ms.
int64_t daz034::readTimeoutMs(const CCameraBase& camera, int32_t frameTimeUs, size_t) {
    const uint64_t exposure = camera.exposureUs;
    const int64_t frameTime = std::max<int32_t>(frameTimeUs, 0);
    if (exposure < static_cast<uint64_t>(frameTime)) {
        return frameTime / 1000 + 5;
    }
    return static_cast<int64_t>(exposure / 1000) + 1000;
}

UsbTransfer daz034::longExposure(CCameraBase& camera, const Usb2CaptureHooks&,
                                 std::span<uint8_t> frame, int64_t* timeoutMs) {
    const uint64_t exposure = camera.exposureUs;
    DebugPrintf(kCaptureLogTag, "Begin long exp %d\n", static_cast<int32_t>(exposure / 1000));
    {
        auto lock = camera.LockControls();
        // The sensor exposes kLongModeLines lines itself. sensorMs is how long that takes, and the
        // host's stepped wait is shortened by it.
        camera.fx3.WriteCameraRegister(kExposure, kLongModeLines);
    }
    captureSleepMs(camera, daz034capture::kLongStartPauseMs);
    camera.StartLongExp();
    const int64_t clock = std::max<int32_t>(camera.cmosClock, 1);
    const int64_t sensorMs =
        (int64_t{camera.lineLength} * kLongModeLines + int64_t{kExposureTicks}) / clock / 1000;
    DebugPrintf(kCaptureLogTag, "wait:%ld\n", static_cast<long>(sensorMs));
    // Under 1001000 us the whole exposure is slept. Longer exposures wait in 500 ms steps: 5000000
    // us with sensorMs 1200 gives 10 - 2 = 8 steps, and the step count never goes below 0.
    if (exposure < daz034capture::kLongStepsFromUs) {
        captureSleepMs(camera, static_cast<int64_t>(exposure / 1000));
    } else {
        const int64_t steps = static_cast<int64_t>(exposure / 500000) - sensorMs / 500;
        captureWaitSteps(camera, exposure, std::max<int64_t>(steps, 0), daz034capture::kLongStepMs);
    }
    camera.StopLongExp();
    *timeoutMs = sensorMs + daz034capture::kLongReadExtraMs;
    if (!camera.captureRunning) {
        return {UsbStatus::timeout, 0};
    }
    const UsbTransfer got = captureReadFrame(camera, daz034capture::kImageEndpoint, frame,
                                             static_cast<unsigned>(*timeoutMs));
    DebugPrintf(kCaptureLogTag, "Long exp:Get one Frame %d\n",
                static_cast<int32_t>(camera.exposureUs.load() / 1000));
    // The cast requires camera to be a CCamera034C.
    auto& model = static_cast<CCamera034C&>(camera);
    model.ApplyGain();
    const uint64_t now = camera.exposureUs;
    // Lines are recomputed from exposureUs as it stands now. Long mode ends only at 59999999 us or
    // less and 0xFFFE lines or fewer; otherwise it stays on for the next pass.
    const uint64_t lines = daz034capture::exposureLines(camera, now);
    if (now <= daz034capture::kLeaveMaxUs && lines <= daz034capture::kLeaveLinesMax) {
        DebugPrintf(kCaptureLogTag, "-----Exit long exp mode\n");
        camera.StopLongExp();
        captureSleepMs(camera, daz034capture::kLongLeavePauseMs);
        {
            auto lock = camera.LockControls();
            // At least 1 line is written, followed by SetExp and a stream restart; longExpMode is
            // cleared last.
            camera.fx3.WriteCameraRegister(kExposure,
                                           static_cast<uint16_t>(std::max<uint64_t>(lines, 1)));
        }
        camera.SetExp(now, camera.autoExposure);
        camera.fx3.SendCMD(kStartStream);
        camera.longExpMode = false;
    }
    return got;
}
