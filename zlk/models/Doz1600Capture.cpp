#include "zlk/models/Doz1600Capture.h"

#include "zlk/CaptureRun.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/Doz1600Sensor.h"

namespace doz1600_capture {

constexpr uint8_t kControllerStart = 0xA9;
constexpr uint8_t kImageEndpoint = 0x81;

// Sensor register 96 readies a long exposure; FPGA register 11 holds it open.
constexpr uint16_t kSensorLongExposure = 96;
constexpr uint16_t kSensorLongExposureOn = 0x0011;
constexpr uint16_t kFpgaTrigger = 11;
constexpr int64_t kSettleMs = 10;
// The read waits the long exposure's wait base and a second more.
constexpr int64_t kReadExtraMs = 1000;
// Below kStepsFromUs the exposure is one pause, kShortLeadMs short of it; from
// there on it is waited in steps (the exposure in ms rounded to the nearest step).
constexpr uint64_t kStepsFromUs = 2000000;
constexpr int64_t kShortLeadMs = 20;
constexpr int64_t kStepMs = 200;

}  // namespace doz1600_capture

void doz1600::startStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    camera.fx3.SendCMD(doz1600_capture::kControllerStart);
    StartSensorStream(camera);
}

void doz1600::stopStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    StopSensorStream(camera);
}

UsbTransfer doz1600::longExposure(CCameraBase& camera, const Usb3CaptureTraits&,
                                  std::span<uint8_t> frame, int64_t*) {
    using namespace doz1600_capture;
    const char* const tag = kCaptureLogTag;
    const uint64_t exposure = camera.exposureUs;
    const auto exposureMs = static_cast<int64_t>(exposure / 1000);
    DebugPrintf(tag, "Begin long exp %d\n", static_cast<int32_t>(exposureMs));
    {
        auto lock = camera.LockControls();
        camera.fx3.WriteCameraRegister(kSensorLongExposure, kSensorLongExposureOn);
        camera.fx3.WriteFPGAReg(kFpgaTrigger, 1);
    }
    captureSleepMs(camera, kSettleMs);
    HoldSensor(camera);

    const int64_t waitMs = captureLongWaitMs(camera);
    if (exposure < kStepsFromUs) {
        captureSleepMs(camera, exposureMs - kShortLeadMs);
    } else {
        captureWaitSteps(camera, exposure, (exposureMs + kStepMs / 2) / kStepMs, kStepMs);
    }

    WakeSensor(camera);
    captureSleepMs(camera, kSettleMs);
    {
        auto lock = camera.LockControls();
        camera.fx3.WriteFPGAReg(kFpgaTrigger, 0);
    }
    const UsbTransfer got = captureReadFrame(camera, kImageEndpoint, frame,
                                             static_cast<unsigned>(waitMs + kReadExtraMs));
    DebugPrintf(tag, "Long exp:Get one Frame %d\n", static_cast<int32_t>(exposureMs));

    // Read and applied under one hold, so that a setter the application calls
    // meanwhile lands before or after all three, never between a value's
    // reading and its write.
    auto lock = camera.LockControls();
    camera.SetGain(camera.gain, camera.autoGain);
    camera.SetStartPos(camera.startX, camera.startY);
    camera.SetBrightness(camera.brightness);
    return got;
}
