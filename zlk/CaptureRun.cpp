/*
 * Implements the capture helpers shared by both engines. Pauses and the time come from the current
 * clock, and a pause ends early when the capture's stop token fires. Frame reads go through the
 * fx3 handle's bulk read, record each transfer's status with NoteTransfer, then pause after a read
 * that failed at once.
 */
#include "zlk/CaptureRun.h"

#include <chrono>

#include "support/Clock.h"

// Zero or negative durations return without sleeping.
void captureSleepMs(const CCameraBase& camera, int64_t ms) {
    if (ms > 0) {
        currentClock()->sleepFor(std::chrono::milliseconds(ms), camera.CaptureStopToken());
    }
}

int64_t captureNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               currentClock()->now().time_since_epoch())
        .count();
}

UsbTransfer captureReadFrame(CCameraBase& camera, uint8_t endpoint, std::span<uint8_t> frame,
                             unsigned timeoutMs) {
    if (!camera.fx3.connected || !camera.fx3.handle) {
        captureSleepMs(camera, kFailedReadPauseMs);
        return {UsbStatus::gone, 0};
    }
    const UsbTransfer got = camera.fx3.handle->bulkRead(endpoint, frame, timeoutMs);
    camera.fx3.NoteTransfer(got.status);
    capturePauseAfterFailedRead(camera, got.status, got.length);
    return got;
}

void capturePauseAfterFailedRead(const CCameraBase& camera, UsbStatus status, size_t got) {
    // A read that ended well with 0 bytes counts as an instant failure; a time-out has already
    // waited, and a gone device ends the run instead.
    const bool failedAtOnce = status == UsbStatus::ok
                                  ? got == 0
                                  : status != UsbStatus::timeout && status != UsbStatus::gone;
    if (failedAtOnce) {
        captureSleepMs(camera, kFailedReadPauseMs);
    }
}

int64_t captureLongWaitMs(const CCameraBase& camera) {
    constexpr int64_t kWaitMs = 2000;
    constexpr int32_t kWaitFromFrameUs = 2001000;
    const int32_t frameTime = camera.frameTimeUs;
    // Integer ms: a frame time of 3000000 us gives 3000 ms, while 2000000 us gives the fixed 2000.
    const int64_t waitMs = frameTime >= kWaitFromFrameUs ? frameTime / 1000 : kWaitMs;
    DebugPrintf(kCaptureLogTag, "wait:%ld\n", static_cast<long>(waitMs));
    return waitMs;
}

void captureWaitSteps(CCameraBase& camera, uint64_t exposureUs, int64_t steps, int64_t stepMs) {
    for (int64_t step = 0; step < steps; ++step) {
        // Checked before each pause, so a stop or a new exposure is seen within one step.
        if (!camera.captureRunning || camera.exposureUs != exposureUs) {
            break;
        }
        captureSleepMs(camera, stepMs);
    }
}

void captureSlowFrameSteps(CCameraBase& camera, const uint8_t* frame, bool modelWhiteBalance) {
    if (camera.autoExposure || camera.autoGain) {
        camera.AutoExpGain(reinterpret_cast<const uint16_t*>(frame));
    }
    if (modelWhiteBalance && camera.autoWhiteBalance) {
        camera.AutoWB(frame);
    }
}
