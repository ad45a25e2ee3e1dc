#include <chrono>

#include "zlk/CaptureRun.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/SensorSetUp.h"
#include "zlk/models/Ver071Camera.h"

namespace {

using ver071::kFpgaHold;
using ver071::kFpgaLineLength;
using ver071::kFpgaStream;
using ver071::kSensorMode;

constexpr uint8_t kSensorStandby = 1;
// Where the sensor's mode reads back during a long exposure, and the bit that
// holds its exposure open.
constexpr uint16_t kSensorModeReadBack = 0x8200;
constexpr uint8_t kHoldExposureBit = 0x02;
constexpr uint16_t kFpgaTrigger = 11;
constexpr uint8_t kControllerStart = 0xA9;
constexpr uint8_t kControllerStop = 0xAA;
constexpr uint8_t kImageEndpoint = 0x81;

constexpr uint64_t kLongStepsFromUs = 1001000;
constexpr int64_t kLongStepMs = 200;

void writeLineLength(CCameraBase& camera, uint16_t length) {
    auto lock = camera.LockControls();
    camera.fx3.WriteFPGAReg(kFpgaHold, 1);
    WriteFpgaWide(camera.fx3, kFpgaLineLength, length, 2);
    camera.fx3.WriteFPGAReg(kFpgaHold, 0);
}

}  // namespace

void Ver071Camera::StopSensorStream() {
    fx3.WriteFPGAReg(kFpgaStream, ver071::kStreamStop);
    fx3.WriteSensorReg(kSensorMode, kSensorStandby);
}

void Ver071Camera::StartSensorStream() {
    uint8_t run = 0;
    {
        auto lock = LockControls();
        run = streamValue_;
    }
    fx3.WriteSensorReg(kSensorMode, run);
    captureSleepMs(*this, 10);
    fx3.WriteFPGAReg(kFpgaStream, longExpMode ? ver071::kStreamRunLong
                                              : static_cast<uint8_t>(fpgaReg0Base.load()));
}

namespace ver071 {

void stopStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    camera.fx3.SendCMD(kControllerStop);
    static_cast<Ver071Camera&>(camera).StopSensorStream();
}

void startStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    camera.fx3.SendCMD(kControllerStart);
    static_cast<Ver071Camera&>(camera).StartSensorStream();
}

UsbTransfer longExposure(CCameraBase& camera, const Usb3CaptureTraits&, std::span<uint8_t> frame,
                         int64_t*) {
    const char* const tag = kCaptureLogTag;
    const Ver071LongExposure& constants = static_cast<Ver071Camera&>(camera).Row().longExposure;
    const uint64_t exposure = camera.exposureUs;
    const auto exposureMs = static_cast<int64_t>(exposure / 1000);
    DebugPrintf(tag, "Begin long exp %d\n", static_cast<int32_t>(exposureMs));
    writeLineLength(camera, constants.lineLength);
    camera.fx3.WriteFPGAReg(kFpgaTrigger, 1);
    captureSleepMs(camera, constants.leadMs);
    uint8_t mode = 0;
    camera.fx3.ReadSensorReg(kSensorModeReadBack, &mode);
    camera.fx3.WriteSensorReg(kSensorMode, mode | kHoldExposureBit);

    const int64_t waitMs = captureLongWaitMs(camera);
    if (exposure < kLongStepsFromUs) {
        captureSleepMs(camera, exposureMs - constants.leadMs);
    } else {
        captureWaitSteps(camera, exposure, (exposureMs - constants.leadMs) / kLongStepMs,
                         kLongStepMs);
    }

    writeLineLength(camera, camera.lineLength);
    camera.fx3.WriteSensorReg(kSensorMode, mode);
    captureSleepMs(camera, 10);
    camera.fx3.WriteFPGAReg(kFpgaTrigger, 0);
    const UsbTransfer got =
        captureReadFrame(camera, kImageEndpoint, frame, static_cast<unsigned>(waitMs + 1000));
    DebugPrintf(tag, "Long exp:Get one Frame %d\n", static_cast<int32_t>(exposureMs));
    return got;
}

}  // namespace ver071
