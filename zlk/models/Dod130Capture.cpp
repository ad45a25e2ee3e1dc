/*
 * Implements the hooks that the DOD130UZ's capture row names. startStream and stopStream bracket
 * streaming, frameTimeUs and readTimeoutMs size each read's wait, and longExposure switches the
 * sensor's read mode around a host-timed frame. The two resets and autoStep also belong to the
 * capture row. Register writes are made under LockControls so they do not interleave with the
 * control setters.
 */
#include <algorithm>

#include "zlk/CaptureRun.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/Camera130.h"
#include "zlk/models/Dod130Row.h"

// The DOD130UZ's capture steps: its stream start and stop, its frame timing, its
// long exposures (timed by the host, the sensor's read mode switched around
// them), its resets, and the black-level step after the automatic steps.

namespace dod130capture {

// Bulk IN endpoint 2, since bit 7 marks IN.
constexpr uint8_t kImageEndpoint = 0x82;
constexpr uint8_t kStartStream = 0xA9;
constexpr uint8_t kStopStream = 0xAA;
constexpr uint16_t kLongExposureRows = 0x3000;
constexpr int64_t kLongStartPauseMs = 100;
// From here on the wait runs in exposure / 500000 steps of 500 ms; shorter exposures take one
// pause.
constexpr uint64_t kLongStepsFromUs = 1001000;
constexpr int64_t kLongStepMs = 500;
constexpr unsigned kLongReadMs = 3000;
// Rows and microseconds up to which the long-exposure mode ends.
constexpr uint32_t kLeaveRowsMax = 0x3FFE;
// Both limits sit one below their entry thresholds, kMaxRows and kLongAboveUs.
constexpr uint64_t kLeaveMaxUs = 9999999;
// The frame wait the black-level step counts for a long exposure.
constexpr int64_t kLongFrameCountMs = 2000;
constexpr int64_t kResetPauseMs = 200;

// The sensor reads the unbinned width, so bin 2 at width 640 reads 1280 columns.
int32_t readoutColumns(const CCameraBase& camera) {
    return camera.bin * camera.width;
}

}  // namespace dod130capture

// The read mode is set to match longExpMode before the start command.
void dod130::startStream(CCameraBase& camera) {
    auto lock = camera.LockControls();
    camera.StopLongExp();
    camera.fx3.WriteCameraRegister(kReadMode, camera.longExpMode ? kReadLong : kReadNormal);
    camera.fx3.SendCMD(dod130capture::kStartStream);
}

void dod130::stopStream(CCameraBase& camera) {
    camera.fx3.SendCMD(dod130capture::kStopStream);
}

// The frame time is clock ticks divided by the clock in MHz, for example 1524 x 1056 / 48 = 33528
// us at bin 1, 1280 x 1024 and 48 MHz. A clock of zero or less returns 0 instead of dividing.
int32_t dod130::frameTimeUs(const CCameraBase& camera) {
    const int64_t clock = camera.cmosClock;
    if (clock <= 0) {
        return 0;
    }
    const int64_t columns = dod130capture::readoutColumns(camera) + kRowBlank;
    const int64_t rows = int64_t{camera.bin} * camera.height + kFrameBlankRows;
    return static_cast<int32_t>(columns * rows / clock);
}

// For example, a 33000 us exposure against a 33528 us frame gives 33 + 2 = 35 ms.
int64_t dod130::readTimeoutMs(const CCameraBase& camera, int32_t frameTimeUs, size_t) {
    const uint64_t exposure = camera.exposureUs;
    const int64_t frameTime = std::max<int32_t>(frameTimeUs, 0);
    if (exposure >= static_cast<uint64_t>(frameTime)) {
        return static_cast<int64_t>(exposure / 1000);
    }
    return frameTime / 1000 + 2;
}

// The sensor gets 0x3000 rows and long read mode and is restarted. After 100 ms the host waits
// between StartLongExp and StopLongExp, so 5 s takes 10 steps of 500 ms.
UsbTransfer dod130::longExposure(CCameraBase& camera, const Usb2CaptureHooks&,
                                 std::span<uint8_t> frame, int64_t* timeoutMs) {
    const uint64_t exposure = camera.exposureUs;
    {
        auto lock = camera.LockControls();
        camera.fx3.WriteCameraRegister(kExposure, dod130capture::kLongExposureRows);
        camera.fx3.WriteCameraRegister(kReadMode, kReadLong);
        camera.fx3.WriteCameraRegister(kRestart, 1);
    }
    captureSleepMs(camera, dod130capture::kLongStartPauseMs);
    camera.StartLongExp();
    if (exposure < dod130capture::kLongStepsFromUs) {
        captureSleepMs(camera, static_cast<int64_t>(exposure / 1000));
    } else {
        captureWaitSteps(camera, exposure, static_cast<int64_t>(exposure / 500000),
                         dod130capture::kLongStepMs);
    }
    camera.StopLongExp();
    const UsbTransfer got =
        captureReadFrame(camera, dod130capture::kImageEndpoint, frame, dod130capture::kLongReadMs);
    if (got.status != UsbStatus::ok && got.status != UsbStatus::timeout) {
        DebugPrintf(kCaptureLogTag, "transfer error:%d\n", static_cast<int32_t>(got.status));
    }
    *timeoutMs = dod130capture::kLongReadMs;
    // If the capture has stopped, the sensor stays in long mode.
    if (!camera.captureRunning) {
        return got;
    }
    DebugPrintf(kCaptureLogTag, "Long exp:Get one Frame %d\n",
                static_cast<int32_t>(camera.exposureUs.load() / 1000));
    camera.SetGain(camera.gain, camera.autoGain);
    // The exposure is read again because it may have changed during the wait. At 48 MHz and width
    // 1280, 300 ms gives 14400180 / 1524 = 9448 rows and leaves long mode.
    const uint64_t now = camera.exposureUs;
    const uint32_t rows =
        exposureRows(camera.cmosClock, now, dod130capture::readoutColumns(camera));
    if (now <= dod130capture::kLeaveMaxUs && rows <= dod130capture::kLeaveRowsMax) {
        DebugPrintf(kCaptureLogTag, "-----Exit long exp mode\n");
        // The mode ran at 24 MHz: back to the clock chosen, the exposure for it.
        const int32_t clock = camera.cmosClock;
        if (clock == 48 || clock == 24) {
            camera.fx3.SendCMD(clock == 48 ? kClock48 : kClock24);
            camera.SetExp(now, camera.autoExposure);
        }
        auto lock = camera.LockControls();
        camera.fx3.WriteCameraRegister(kReadMode, kReadNormal);
        // At least one row, because 32 us at 24 MHz gives 948 / 1524 = 0.
        camera.fx3.WriteCameraRegister(kExposure, static_cast<uint16_t>(std::max(rows, 1u)));
        camera.longExpMode = false;
    }
    return got;
}

void dod130::resetStream(CCameraBase& camera) {
    camera.fx3.ResetDevice();
    camera.StopLongExp();
    captureSleepMs(camera, dod130capture::kResetPauseMs);
    auto lock = camera.LockControls();
    camera.fx3.WriteCameraRegister(kRestart, 1);
    camera.fx3.WriteCameraRegister(kReadMode, kReadNormal);
}

void dod130::badHeadReset(CCameraBase& camera) {
    auto lock = camera.LockControls();
    camera.fx3.WriteCameraRegister(kRestart, 1);
}

void dod130::autoStep(CCameraBase& camera, const Usb2CaptureTraits&, const Usb2GoodFrame& frame) {
    if (frame.slow) {
        captureSlowFrameSteps(camera, frame.bytes, false);
    } else if (!frame.longExposure) {
        // The automatic thread steps on its own copy, taken here.
        camera.OfferAutoFrame(frame.bytes, frame.size);
    }
    // This runs after every good frame, counting 2000 ms for a long exposure. The static_cast
    // requires the camera to be a CCamera130M.
    static_cast<CCamera130M&>(camera).BlackLevelStep(
        frame.longExposure ? dod130capture::kLongFrameCountMs : frame.timeoutMs);
}
