/*
 * Supplies the family's capture hooks: stopping and starting the stream, and reading one long
 * exposure. The two stream methods on Ver071Camera write under the control lock, and the free
 * functions reach them by casting the base camera; startStream sends the controller start command
 * first. longExposure shortens the line length and raises the FPGA trigger, waits the row's lead
 * time, and sets the hold bit in the sensor's mode. It then waits out the exposure, restores the
 * line length and mode, drops the trigger 10 ms later and reads the frame.
 */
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
constexpr uint8_t kImageEndpoint = 0x81;

constexpr uint64_t kLongStepsFromUs = 1001000;
constexpr int64_t kLongStepMs = 200;

// Sets the FPGA hold register to 1 before the two-byte line-length write and back to 0 after it,
// the same bracket the family's setters use.
void writeLineLength(CCameraBase& camera, uint16_t length) {
    auto lock = camera.LockControls();
    camera.fx3.WriteFPGAReg(kFpgaHold, 1);
    WriteFpgaWide(camera.fx3, kFpgaLineLength, length, 2);
    camera.fx3.WriteFPGAReg(kFpgaHold, 0);
}

}  // namespace

void Ver071Camera::StopSensorStream() {
    auto lock = LockControls();
    fx3.WriteFPGAReg(kFpgaStream, ver071::kStreamStop);
    fx3.WriteSensorReg(kSensorMode, kSensorStandby);
}

void Ver071Camera::StartSensorStream() {
    auto lock = LockControls();
    fx3.WriteSensorReg(kSensorMode, streamValue_);
    // The lock is dropped for the 10 ms wait so control setters on other threads are not held up
    // by it, and is taken again before the FPGA write.
    lock.unlock();
    captureSleepMs(*this, 10);
    lock.lock();
    fx3.WriteFPGAReg(kFpgaStream, longExpMode ? ver071::kStreamRunLong
                                              : static_cast<uint8_t>(fpgaReg0Base.load()));
}

namespace ver071 {

void stopStream(CCameraBase& camera, const Usb3CaptureTraits&) {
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
    {
        auto lock = camera.LockControls();
        writeLineLength(camera, constants.lineLength);
        camera.fx3.WriteFPGAReg(kFpgaTrigger, 1);
    }
    captureSleepMs(camera, constants.leadMs);
    // The hold bit goes into the mode the sensor reports; a mode that cannot be
    // read is not guessed: nothing is written, the exposure is given up and its
    // read reported failed.
    uint8_t mode = 0;
    bool held = false;
    {
        auto lock = camera.LockControls();
        held = camera.fx3.ReadSensorReg(kSensorModeReadBack, &mode);
        if (held) {
            camera.fx3.WriteSensorReg(kSensorMode, mode | kHoldExposureBit);
        }
    }
    if (!held) {
        DebugPrintf(tag, "sensor mode unreadable, long exposure given up\n");
        auto lock = camera.LockControls();
        writeLineLength(camera, camera.lineLength);
        camera.fx3.WriteFPGAReg(kFpgaTrigger, 0);
        return {UsbStatus::error, 0};
    }

    const int64_t waitMs = captureLongWaitMs(camera);
    // Below 1,001,000 us the rest of the exposure is one sleep: 500,000 us with a 100 ms lead
    // sleeps 400 ms. From there on it is waited in 200 ms steps: 3,000,000 us gives (3000 - 100) /
    // 200 = 14 steps, the division truncating.
    if (exposure < kLongStepsFromUs) {
        captureSleepMs(camera, exposureMs - constants.leadMs);
    } else {
        captureWaitSteps(camera, exposure, (exposureMs - constants.leadMs) / kLongStepMs,
                         kLongStepMs);
    }

    {
        auto lock = camera.LockControls();
        writeLineLength(camera, camera.lineLength);
        // The mode is written back as it was read, which leaves out the hold bit.
        camera.fx3.WriteSensorReg(kSensorMode, mode);
    }
    captureSleepMs(camera, 10);
    {
        auto lock = camera.LockControls();
        camera.fx3.WriteFPGAReg(kFpgaTrigger, 0);
    }
    const UsbTransfer got =
        captureReadFrame(camera, kImageEndpoint, frame, static_cast<unsigned>(waitMs + 1000));
    DebugPrintf(tag, "Long exp:Get one Frame %d\n", static_cast<int32_t>(exposureMs));
    return got;
}

}  // namespace ver071
