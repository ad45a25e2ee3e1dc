/*
 * Drives the rid174 cameras: free functions in rid174 start and stop the stream and time long
 * exposures on the capture thread, and the Rid174Family template turns each setting into sensor
 * and FPGA register writes. Each path first picks a generation from the controller's firmware
 * version; FPGA-timed generations run the stream, line length and frame length through FPGA
 * registers, the others through sensor registers. The settings chain: SetBitDepth fixes the
 * shortest line, SetFPSPerc turns the bandwidth into a line length and calls SetExp, and SetExp
 * turns line length, clock and exposure into frame lines (VMAX) and shutter line (SHS) and stores
 * frameTimeUs. minLineLength_, usb3HostCopy_ and savedLineLength_ are shared by these setters and
 * read or written only under the control lock.
 */
#include "zlk/models/Rid174Family.h"
#include "zlk/models/FormatChange.h"

#include <algorithm>
#include <chrono>

#include "support/Clock.h"
#include "zlk/CaptureRun.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/SensorSetUp.h"

namespace rid174 {
namespace {

// Sensor registers.
constexpr uint16_t kStandby = 0x200;
// Set to 1 before and 0 after multi-byte sensor writes (gain, shutter, frame lines, sensor-timed
// line length), so each group is written between hold on and off.
constexpr uint16_t kHold = 0x20C;
constexpr uint16_t kMasterStart = 0x212;
constexpr uint16_t kAdcSetUp1 = 0x213;
constexpr uint16_t kAdcSetUp2 = 0x214;
constexpr uint16_t kAdcSetUp3 = 0x21C;
constexpr uint16_t kReadoutSetUp = 0x300;
constexpr uint16_t kClockSetUp = 0x221;
constexpr uint16_t kClockA = 0x292;
constexpr uint16_t kClockB = 0x294;
constexpr uint16_t kPreEnable = 0x22A;
constexpr uint16_t kStreamSetUp = 0x22E;
constexpr uint16_t kPreU = 0x244;
constexpr uint16_t kPreE = 0x247;
constexpr uint16_t kPreUAgain = 0x24A;
constexpr uint16_t kPreEAgain = 0x24D;
constexpr uint16_t kPreMask = 0x25C;
constexpr uint16_t kShutter = 0x29A;
constexpr uint16_t kStartX = 0x301;
constexpr uint16_t kStartY = 0x303;
constexpr uint16_t kWidth = 0x305;
constexpr uint16_t kHeight = 0x307;
constexpr uint16_t kGain = 0x404;
constexpr uint16_t kBlackLow = 0x458;
constexpr uint16_t kBlackHigh = 0x459;
// Sensor frame length, written by the window in both generations.
constexpr uint16_t kSensorFrameLines = 0x217;

// FPGA registers.
constexpr uint16_t kFpgaStream = 0;
// Register 1 is the FPGA's hold, set around FPGA writes on FPGA-timed generations; InitCamera sets
// registers 12 to 15 to 128 each.
constexpr uint16_t kFpgaHold = 1;
constexpr uint16_t kFpgaWidth = 4;
constexpr uint16_t kFpgaFormat6 = 6;
constexpr uint16_t kFpgaHeight = 8;
constexpr uint16_t kFpgaSixteenBit = 10;
constexpr uint16_t kFpgaTrigger = 11;
constexpr uint16_t kFpgaFirstGain = 12;
constexpr uint16_t kFpgaLastGain = 15;

// Values of FPGA register 0: run and stop in a normal and a long-exposure form, picked by
// longExpMode, and the value InitCamera writes on FPGA-timed generations.
constexpr uint8_t kStreamRun = 33;
constexpr uint8_t kStreamStop = 49;
constexpr uint8_t kStreamRunLong = 225;
constexpr uint8_t kStreamStopLong = 241;
constexpr uint8_t kStreamInitFpgaTimed = 48;
constexpr uint8_t kStartCommand = 0xAE;
constexpr uint8_t kControllerStart = 0xA9;

// Written to both kClockA and kClockB: the fast value for a normal clock, the long value for the
// long-exposure clock.
constexpr uint8_t kClockFastValue = 0x20;
constexpr uint8_t kClockLongValue = 5;

// Lines of a frame beyond the sensor's rows, and the shortest SHS.
constexpr int32_t kBlankLines = 38;
// SHS never goes below kMinShutter; kExposureOffsetUs is added to the frame time and taken off the
// exposure before the exposure is counted in lines.
constexpr int64_t kMinShutter = 10;
constexpr float kExposureOffsetUs = 13.73f;
// Pre-exposure when the exposure outlasts the frame by more than this.
constexpr int64_t kPreExposureFromUs = 100000;
// PreE is VMAX minus kPreEBack lines, capped at kPreLimit.
constexpr uint32_t kPreLimit = 0xFFFFF;
constexpr int32_t kPreEBack = 18;

// Bytes a second per percent of bandwidth / 10, on a USB 3 and a USB 2 host.
constexpr float kRateUsb3 = 390000.0f;
constexpr float kRateUsb2 = 43272.0f;
// The bandwidth percent used at construction, at InitCamera with automatic bandwidth, and when
// automatic bandwidth is switched on.
constexpr int32_t kAutoBandwidth = 80;

// The capture's long exposure.
constexpr uint8_t kImageEndpoint = 0x81;
// Exposures below kLongStepsFromUs are waited in one sleep, longer ones in 200 ms steps;
// sensor-timed exposures of at least 30 s clear the image endpoint's halt once, at step 99.
constexpr uint64_t kLongStepsFromUs = 1001000;
constexpr int64_t kLongStepMs = 200;
constexpr uint64_t kLongStepUs = 200000;
constexpr int64_t kShortLongLeadMs = 200;
constexpr uint64_t kHaltClearFromUs = 30000000;
constexpr int64_t kHaltClearStep = 99;

void sleepMs(int64_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms));
}

// The generation for code that has only a CCameraBase; the family's Generation() makes the same
// choice.
const Rid174Generation& timingOf(const CCameraBase& camera) {
    return generationOf(camera.fx3.fwVersion.load());
}

// Steps of 200 ms left at the end of a long exposure of `us`.
int64_t longTailSteps(uint64_t us) {
    // For example 5 s gives 1 step, 60 s gives 2, 150 s gives 4, and 300 s or more gives 5.
    if (us < 30000000) {
        return 1;
    }
    if (us < 100000000) {
        return 2;
    }
    if (us < 200000000) {
        return 4;
    }
    return 5;
}

}  // namespace

// The stream's register writes hold the control lock, as the setters' do;
// pauses go without it.
void stopSensorStream(CCameraBase& camera) {
    // Both generations end in standby; the FPGA stop value follows the current longExpMode, which
    // SetExp sets on entering long mode.
    auto lock = camera.LockControls();
    if (timingOf(camera).fpgaTimed) {
        camera.fx3.WriteFPGAReg(kFpgaStream, camera.longExpMode ? kStreamStopLong : kStreamStop);
    } else {
        camera.fx3.WriteSensorReg(kMasterStart, 1);
    }
    camera.fx3.WriteSensorReg(kStandby, 1);
}

// Order: leave standby, wait 10 ms, then start; sensor-timed generations release the master start,
// wait 50 ms, then write the stream set-up.
void startSensorStream(CCameraBase& camera) {
    {
        auto lock = camera.LockControls();
        camera.fx3.WriteSensorReg(kStandby, 0);
    }
    captureSleepMs(camera, 10);
    if (timingOf(camera).fpgaTimed) {
        auto lock = camera.LockControls();
        camera.fx3.WriteFPGAReg(kFpgaStream, camera.longExpMode ? kStreamRunLong : kStreamRun);
    } else {
        {
            auto lock = camera.LockControls();
            camera.fx3.WriteSensorReg(kMasterStart, 0);
        }
        captureSleepMs(camera, 50);
        auto lock = camera.LockControls();
        camera.fx3.WriteSensorReg(kStreamSetUp, 10);
    }
}

void stopStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    stopSensorStream(camera);
}

void startStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    // The controller's start command goes before the sensor leaves standby.
    camera.fx3.SendCMD(kControllerStart);
    startSensorStream(camera);
}

UsbTransfer longExposure(CCameraBase& camera, const Usb3CaptureTraits&, std::span<uint8_t> frame,
                         int64_t*) {
    const char* const tag = kCaptureLogTag;
    // The exposure is read once; a later change by SetExp ends the stepped wait early.
    const uint64_t exposure = camera.exposureUs;
    const bool fpgaTimed = timingOf(camera).fpgaTimed;
    DebugPrintf(tag, "Begin long exp %d\n", static_cast<int32_t>(exposure / 1000));
    // On FPGA-timed generations FPGA register 11 stays at 1 for the whole wait and is cleared
    // before the frame is read.
    if (fpgaTimed) {
        auto lock = camera.LockControls();
        camera.fx3.WriteFPGAReg(kFpgaTrigger, 1);
    }
    // The read timeout is taken before sleeping and gets 1000 ms more when the frame is read.
    const int64_t waitMs = captureLongWaitMs(camera);
    const int64_t startMs = captureNowMs();
    int64_t tail = 0;
    // Example: 1,000,000 us sleeps 1000 - 200 = 800 ms, and tail stays 0.
    if (exposure < kLongStepsFromUs) {
        captureSleepMs(camera, static_cast<int64_t>(exposure / 1000) - kShortLongLeadMs);
    } else {
        // Example: 5 s gives tail 1 and 5,000,000 / 200,000 - 1 = 24 steps, 4.8 s of sleep;
        // FPGA-timed generations then sleep the tail's 200 ms before clearing the trigger,
        // sensor-timed ones go straight to the read.
        tail = longTailSteps(exposure);
        const int64_t steps = static_cast<int64_t>(exposure / kLongStepUs) - tail;
        for (int64_t i = 0; i < steps; ++i) {
            // A stopped capture ends the wait, but the frame read below still follows.
            if (!camera.captureRunning) {
                break;
            }
            // A new exposure ends the wait; sensor-timed generations restart the sensor's stream
            // first.
            if (camera.exposureUs != exposure) {
                if (!fpgaTimed) {
                    stopSensorStream(camera);
                    startSensorStream(camera);
                    DebugPrintf(tag, "stop and restarted\n");
                }
                break;
            }
            // Step 99 comes about 19.8 s into the wait.
            if (!fpgaTimed && exposure >= kHaltClearFromUs && i == kHaltClearStep) {
                camera.fx3.ClearHalt(kImageEndpoint);
                DebugPrintf(tag, "reset 3\n");
            }
            captureSleepMs(camera, kLongStepMs);
        }
    }
    if (fpgaTimed) {
        captureSleepMs(camera, tail * kLongStepMs);
        auto lock = camera.LockControls();
        camera.fx3.WriteFPGAReg(kFpgaTrigger, 0);
    }
    DebugPrintf(tag, "after sleep: %d\n", static_cast<int32_t>(captureNowMs() - startMs));
    const UsbTransfer got =
        captureReadFrame(camera, kImageEndpoint, frame, static_cast<unsigned>(waitMs + 1000));
    DebugPrintf(tag, "Long exp:Get one Frame %d\n", static_cast<int32_t>(exposure / 1000));
    return got;
}

}  // namespace rid174

namespace r = rid174;

// Starts with the generation's clock, automatic bandwidth at 80 %, a line length of 1440 and
// automatic gain up to 200; white balance is applied only after hardwareBin is cleared.
template <class Base, const Rid174Row& Row>
Rid174Family<Base, Row>::Rid174Family() : Base(Row.info, Row.traits.output) {
    StartSensorCamera(*this, Row.logTag,
                      {.cmosClock = Generation().clockKHz,
                       .bandwidthPercent = r::kAutoBandwidth,
                       .autoBandwidth = true,
                       .bandwidthUsb3 = r::kAutoBandwidth,
                       .lineLength = 1440,
                       .autoGainMax = 200});
    // This sensor does not bin: a flag from the settings would size the frame
    // unbinned while the sensor reads it binned.
    this->hardwareBin = false;
    SetWB(this->wbRed, this->wbBlue, this->autoWhiteBalance);
}

template <class Base, const Rid174Row& Row>
Rid174Family<Base, Row>::~Rid174Family() {
    EndSensorCamera(*this, Row.destructorTag);
}

template <class Base, const Rid174Row& Row>
const r::Rid174Generation& Rid174Family<Base, Row>::Generation() const {
    return r::generationOf(this->fx3.fwVersion.load());
}

// The smaller of the row's exposure limit and the generation's maximum, so the limit follows the
// connected controller's firmware.
template <class Base, const Rid174Row& Row>
uint64_t Rid174Family<Base, Row>::ExposureMaxUs() const {
    return std::min(static_cast<uint64_t>(Row.info.limits.exposureMax), Generation().maxExposureUs);
}

template <class Base, const Rid174Row& Row>
bool Rid174Family<Base, Row>::OpenCamera(int32_t instance) {
    const bool opened = Base::OpenCamera(instance);
    // Written only when it changes: a reconnection on the capture thread opens
    // the same controller again while callers may read the control's limits.
    const auto maxUs = static_cast<int32_t>(ExposureMaxUs());
    if (opened && this->limits.exposureMax != maxUs) {
        this->limits.exposureMax = maxUs;
    }
    return opened;
}

// Each of these three accessors reads its field under the control lock, the lock its writers hold.
template <class Base, const Rid174Row& Row>
int32_t Rid174Family<Base, Row>::MinLineLength() {
    auto lock = this->LockControls();
    return minLineLength_;
}

template <class Base, const Rid174Row& Row>
bool Rid174Family<Base, Row>::Usb3HostCopy() {
    auto lock = this->LockControls();
    return usb3HostCopy_;
}

template <class Base, const Rid174Row& Row>
uint16_t Rid174Family<Base, Row>::SavedLineLength() {
    auto lock = this->LockControls();
    return savedLineLength_;
}

template <class Base, const Rid174Row& Row>
bool Rid174Family<Base, Row>::InitCamera() {
    if (!this->PrepareInit()) {
        return false;
    }
    // The row's capture routine is registered before any register is written.
    BeginSensorInit(*this, &RunRowCapture<Row>);
    const r::Rid174Generation& g = Generation();
    CCameraFX3& fx3 = this->fx3;
    WriteSensorTable(fx3, r::kInitTable, r::kWaitEntry);
    fx3.WriteSensorReg(r::kAdcSetUp3, 0);
    fx3.WriteSensorReg(r::kAdcSetUp2, 0);
    fx3.WriteSensorReg(r::kReadoutSetUp, 3);
    fx3.WriteSensorReg(r::kAdcSetUp1, 0);
    // The stream register is cleared and 20 ms pass before the start sequence.
    fx3.WriteFPGAReg(r::kFpgaStream, 0);
    r::sleepMs(20);
    {
        auto lock = this->LockControls();
        // FPGA-timed generations set the sensor's master start to 1, the value stopSensorStream
        // writes on sensor-timed ones, and bracket the FPGA writes with FPGA hold; sensor-timed
        // ones set FPGA hold and leave it set.
        if (g.fpgaTimed) {
            fx3.WriteSensorReg(r::kMasterStart, 1);
            fx3.WriteSensorReg(r::kStreamSetUp, 0);
            fx3.WriteFPGAReg(r::kFpgaHold, 1);
            fx3.WriteFPGAReg(r::kFpgaStream, r::kStreamInitFpgaTimed);
        } else {
            fx3.WriteFPGAReg(r::kFpgaHold, 1);
        }
        fx3.WriteFPGAReg(r::kFpgaSixteenBit, 1);
        for (uint16_t reg = r::kFpgaFirstGain; reg <= r::kFpgaLastGain; ++reg) {
            fx3.WriteFPGAReg(reg, 128);
        }
        if (g.fpgaTimed) {
            fx3.WriteFPGAReg(r::kFpgaHold, 0);
        }
    }
    fx3.SendCMD(r::kStartCommand);
    // The cooled base starts its cooler here.
    this->InitCameraHook();

    // Dependency order: bit depth sets the shortest line, the clock is needed by SetFPSPerc's
    // check and line length, and SetFPSPerc already runs SetExp once before the final SetExp.
    this->SetGamma(this->gamma);
    SetWB(this->wbRed, this->wbBlue, this->autoWhiteBalance);
    SetBrightness(this->brightness);
    SetBitDepth(this->output16Bit);
    SelectCMOSClk();
    // Without this the stored percent would be kept, since SetFPSPerc uses 80 only when automatic
    // bandwidth is being switched on.
    if (this->autoBandwidth) {
        this->bandwidthPercent = r::kAutoBandwidth;
    }
    SetFPSPerc(this->bandwidthPercent, this->autoBandwidth);
    SetGain(this->gain, this->autoGain);
    SetExp(this->exposureUs, this->autoExposure);
    return true;
}

template <class Base, const Rid174Row& Row>
bool Rid174Family<Base, Row>::SetCMOSClk(int32_t kHz) {
    // The connection check runs before the lock; an unconnected camera keeps its cmosClock.
    if (!this->fx3.connected) {
        return false;
    }
    auto lock = this->LockControls();
    DebugPrintf("SetCMOSClk", "set clk %d M!\n", kHz);
    CCameraFX3& fx3 = this->fx3;
    // The long-exposure clock writes the long value to both clock registers; either generation's
    // normal clock clears the clock set-up and writes the fast value.
    if (kHz == r::kSensorTiming.longClockKHz) {
        fx3.WriteSensorReg(r::kClockA, r::kClockLongValue);
        fx3.WriteSensorReg(r::kClockB, r::kClockLongValue);
    } else if (kHz == r::kSensorTiming.clockKHz || kHz == r::kFpgaTiming.clockKHz) {
        fx3.WriteSensorReg(r::kClockSetUp, 0);
        fx3.WriteSensorReg(r::kClockA, r::kClockFastValue);
        fx3.WriteSensorReg(r::kClockB, r::kClockFastValue);
    }
    // Any other kHz writes no clock register but is still stored.
    this->cmosClock = kHz;
    return true;
}

template <class Base, const Rid174Row& Row>
void Rid174Family<Base, Row>::SelectCMOSClk() {
    // SetFPSPerc refuses any clock below this one.
    SetCMOSClk(Generation().clockKHz);
}

template <class Base, const Rid174Row& Row>
void Rid174Family<Base, Row>::SetBitDepth(bool sixteenBit) {
    auto lock = this->LockControls();
    const r::Rid174Generation& g = Generation();
    this->output16Bit = sixteenBit;
    uint8_t mode = 0;
    // HighSpeed with 8-bit output loads the 10-bit ADC table and the high-speed shortest line with
    // output mode 0; otherwise the 12-bit table, with mode 0x11 for 16-bit and 1 for 8-bit output.
    if (this->highSpeed && !sixteenBit) {
        WriteSensorTable(this->fx3, r::kAdc10Bit, r::kAdc10Bit.size());
        minLineLength_ = g.minLineHighSpeed;
    } else {
        WriteSensorTable(this->fx3, r::kAdc12Bit, r::kAdc12Bit.size());
        minLineLength_ = g.minLineNormal;
        mode = sixteenBit ? 0x11 : 1;
    }
    this->fx3.WriteFPGAReg(g.outputModeRegister, mode);
    // Only sensor-timed generations set FPGA register 10 from the depth; InitCamera sets it to 1
    // on both.
    if (!g.fpgaTimed) {
        this->fx3.WriteFPGAReg(r::kFpgaSixteenBit, sixteenBit ? 1 : 0);
    }
    // usb3Host is copied for SetFPSPerc's rate. The line length is not recomputed here; its
    // callers in this file follow with SetFPSPerc, which clamps it to the new shortest line.
    usb3HostCopy_ = this->usb3Host;
}

template <class Base, const Rid174Row& Row>
bool Rid174Family<Base, Row>::SetHighSpeedMode(bool on) {
    // The setters called below take the control lock again on this thread. Order: bit depth
    // (shortest line), clock, line length, exposure, then black level.
    auto lock = this->LockControls();
    this->highSpeed = on;
    SetBitDepth(this->output16Bit);
    SelectCMOSClk();
    SetFPSPerc(this->bandwidthPercent, this->autoBandwidth);
    SetExp(this->exposureUs, this->autoExposure);
    SetBrightness(this->brightness);
    return true;
}

template <class Base, const Rid174Row& Row>
bool Rid174Family<Base, Row>::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    // A running capture reads frames of the size it started with: it is
    // stopped around the change and started again.
    return ChangeFormat(
        *this, [&] { return WindowFits(*this, w, h, b, type); },
        [&] {
            auto lock = this->LockControls();
            // A window AcceptCentredWindow rejects returns false before any register is written.
            if (!AcceptCentredWindow(*this, w, h, b, type)) {
                return false;
            }
            // 16-bit readout for kOutputWide32 and kOutputRaw16, 8-bit for any other type.
            SetBitDepth(type == kOutputWide32 || type == kOutputRaw16);
            Cam_SetResolution();
            SetFPSPerc(this->bandwidthPercent, this->autoBandwidth);
            SetExp(this->exposureUs, this->autoExposure);
            return true;
        });
}

template <class Base, const Rid174Row& Row>
void Rid174Family<Base, Row>::Cam_SetResolution() {
    auto lock = this->LockControls();
    const bool fpgaTimed = Generation().fpgaTimed;
    const auto rows = static_cast<uint32_t>(Rows());
    const auto columns = static_cast<uint32_t>(Columns());
    DebugPrintf("Cam_SetResolution", "SetResolution!\n");
    CCameraFX3& fx3 = this->fx3;
    // The sensor's frame length is the rows plus 38 blank lines: 1080 rows give 1118.
    WriteSensorWide(fx3, r::kSensorFrameLines, rows + r::kBlankLines, 2);
    WriteSensorWide(fx3, r::kHeight, rows, 2);
    WriteSensorWide(fx3, r::kWidth, columns, 2);
    // FPGA-timed generations hold the FPGA while its format and size registers change.
    if (fpgaTimed) {
        fx3.WriteFPGAReg(r::kFpgaHold, 1);
    }
    fx3.WriteFPGAReg(2, 0);
    fx3.WriteFPGAReg(3, 0);
    fx3.WriteFPGAReg(r::kFpgaFormat6, 11);
    fx3.WriteFPGAReg(7, 0);
    WriteFpgaWide(fx3, r::kFpgaHeight, rows, 2);
    WriteFpgaWide(fx3, r::kFpgaWidth, columns, 2);
    if (fpgaTimed) {
        fx3.WriteFPGAReg(r::kFpgaHold, 0);
    }
}

template <class Base, const Rid174Row& Row>
bool Rid174Family<Base, Row>::SetStartPos(int32_t x, int32_t y) {
    auto lock = this->LockControls();
    // The start is placed by PlaceWindowStart, then written to the start registers with the
    // sensor's hold.
    PlaceWindowStart(*this, x, y);
    WriteWindowStart(this->fx3, r::kHold, r::kStartX, r::kStartY, x, y);
    return true;
}

// Callers hold the control lock; the two bytes go to whichever block times the line, between that
// block's hold on and off.
template <class Base, const Rid174Row& Row>
void Rid174Family<Base, Row>::WriteLineLength(uint16_t length) {
    const r::Rid174Generation& g = Generation();
    CCameraFX3& fx3 = this->fx3;
    if (g.fpgaTimed) {
        fx3.WriteFPGAReg(r::kFpgaHold, 1);
        WriteFpgaWide(fx3, g.lineLengthRegister, length, 2);
        fx3.WriteFPGAReg(r::kFpgaHold, 0);
    } else {
        fx3.WriteSensorReg(r::kHold, 1);
        WriteSensorWide(fx3, g.lineLengthRegister, length, 2);
        fx3.WriteSensorReg(r::kHold, 0);
    }
}

template <class Base, const Rid174Row& Row>
bool Rid174Family<Base, Row>::SetFPSPerc(int32_t percent, bool autoFps) {
    auto lock = this->LockControls();
    const r::Rid174Generation& g = Generation();
    const int32_t clock = this->cmosClock;
    // Refused, changing nothing, below the generation's clock.
    if (clock < g.clockKHz) {
        return false;
    }
    const ZlkControlLimits& l = Row.info.limits;
    const int32_t clamped = std::clamp(percent, l.bandwidthMin, l.bandwidthMax);
    // Switching automatic bandwidth on starts from 80 %; otherwise the given percent is clamped to
    // the row's limits.
    const int32_t used = autoFps && !this->autoBandwidth ? r::kAutoBandwidth : clamped;
    this->bandwidthPercent = used;
    this->autoBandwidth = autoFps;

    const int32_t rows = Rows();
    // Example with USB 3, 80 %, 8-bit, 1920 x 1080: fps = 390000 x 80 x 10 / 1080 / 1920 ≈ 150.5,
    // a line of 1000000 / 150.5 / 1118 ≈ 5.94 us, and at a clock of 100000 kHz 594 ticks, raised
    // to minLineLength_ if shorter and capped at 0xFFFF.
    const float fps = (usb3HostCopy_ ? r::kRateUsb3 : r::kRateUsb2) * static_cast<float>(used) *
                      10.0f / static_cast<float>(this->output16Bit ? 2 : 1) /
                      static_cast<float>(rows) / static_cast<float>(Columns());
    const float perLineUs = 1000000.0f / fps / static_cast<float>(rows + r::kBlankLines);
    auto length = static_cast<int64_t>(static_cast<float>(clock) * perLineUs / 1000.0f);
    length = std::clamp<int64_t>(length, minLineLength_, 0xFFFF);
    this->lineLength = static_cast<uint16_t>(length);
    WriteLineLength(static_cast<uint16_t>(length));
    DebugPrintf("SetFPSPerc", "clk:%d fps:%2.2f  value:%d pkg:%d \n", clock,
                static_cast<double>(fps), clamped, static_cast<int32_t>(length));
    // The exposure is reworked for the new line length before the frame time is reported.
    SetExp(this->exposureUs, this->autoExposure);
    CalcMaxFPS();
    return true;
}

template <class Base, const Rid174Row& Row>
void Rid174Family<Base, Row>::CalcMaxFPS() {
    // Only logs the frame rate and the data rate in MB/s, and does nothing while frameTimeUs is 0
    // or negative; 6654 us at 1920 x 1080 8-bit gives about 150.3 fps and 311.6 MB/s.
    const int32_t frameTime = this->frameTimeUs;
    if (frameTime <= 0) {
        return;
    }
    const double fps = 1000000.0 / frameTime;
    const double rate = static_cast<double>(Columns()) * Rows() * (this->output16Bit ? 2 : 1) *
                        fps / 1000.0 / 1000.0;
    DebugPrintf("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f framelen:%dms  pkg:%d \n",
                this->cmosClock.load(), rate, fps, frameTime / 1000,
                static_cast<int32_t>(this->lineLength.load()));
}

template <class Base, const Rid174Row& Row>
bool Rid174Family<Base, Row>::SetExp(uint64_t us, bool autoExp) {
    auto lock = this->LockControls();
    const r::Rid174Generation& g = Generation();
    CCameraFX3& fx3 = this->fx3;
    this->autoExposure = autoExp;
    // Clamped between the row's minimum and ExposureMaxUs before anything below uses it.
    us = std::clamp(us, static_cast<uint64_t>(Row.info.limits.exposureMin), ExposureMaxUs());
    this->exposureUs = us;
    const bool wantsLong = us >= g.longFromUs;

    // Entering long mode saves the line length; FPGA-timed generations switch the stream to its
    // long form, sensor-timed ones, when connected, switch to the long clock.
    if (wantsLong && !this->longExpMode) {
        savedLineLength_ = this->lineLength;
        this->longExpMode = true;
        if (g.fpgaTimed) {
            fx3.WriteFPGAReg(r::kFpgaStream, r::kStreamRunLong);
        } else if (fx3.connected) {
            DebugPrintf("SetCMOSClk", "set clk %d M!\n", g.longClockKHz);
            fx3.WriteSensorReg(r::kClockA, r::kClockLongValue);
            fx3.WriteSensorReg(r::kClockB, r::kClockLongValue);
            this->cmosClock = g.longClockKHz;
        }
        DebugPrintf("SetExp", "-----Enter long exp mode\n");
    }
    if (wantsLong) {
        // In long mode the line length comes from longLineLength on every call, not only on entry.
        const uint16_t length = r::longLineLength(g, us);
        this->lineLength = length;
        WriteLineLength(length);
    } else if (this->longExpMode) {
        DebugPrintf("SetExp", "-----Exit long exp mode\n");
        this->lineLength = savedLineLength_;
        this->longExpMode = false;
        WriteLineLength(savedLineLength_);
        if (g.fpgaTimed) {
            fx3.WriteFPGAReg(r::kFpgaStream, r::kStreamRun);
        } else {
            SetCMOSClk(r::kSensorTiming.clockKHz);
        }
    }

    const int32_t rows = Rows();
    // Example: 594 ticks at 100000 kHz give 5.94 us a line; 1080 rows give a frame of 1118 x 5.94
    // + 13.73 ≈ 6654 us.
    const float lineUs = static_cast<float>(this->lineLength.load()) * 1000.0f /
                         static_cast<float>(this->cmosClock.load());
    const auto frameTime = static_cast<int32_t>(static_cast<float>(rows + r::kBlankLines) * lineUs +
                                                r::kExposureOffsetUs);
    this->frameTimeUs = frameTime;
    CalcMaxFPS();
    // Example: 1000 us is (1000 - 13.73) / 5.94 = 166 lines, so VMAX 1118 and SHS 1118 - 166 =
    // 952; 100000 us is 16832 lines, which outlast the frame, so VMAX 16842 and SHS 10.
    const auto lines =
        static_cast<int64_t>((static_cast<float>(us) - r::kExposureOffsetUs) / lineUs);
    const bool stretched = us > static_cast<uint64_t>(std::max(frameTime, 0));
    int64_t vmax = rows + r::kBlankLines;
    // Zero lines still exposes one line; SHS is then floored at kMinShutter, VMAX capped at the
    // generation's maximum, and exposureReg keeps their difference.
    int64_t shs = lines == 0 ? rows + r::kBlankLines - 1 : rows + r::kBlankLines - lines;
    if (stretched) {
        vmax = lines + r::kMinShutter;
        shs = r::kMinShutter;
    }
    shs = std::max(shs, r::kMinShutter);
    vmax = std::min<int64_t>(vmax, g.maxFrameLines);
    this->exposureReg = static_cast<int32_t>(vmax - shs);
    DebugPrintf("SetExp", "VMAX:0x%x SSH1:0X%x mode:%d timeus:%llu\n", static_cast<uint32_t>(vmax),
                static_cast<uint32_t>(shs), this->longExpMode ? 1 : 0,
                static_cast<unsigned long long>(us));

    // The sensor's hold covers all the exposure writes and is released by the final write, whose
    // result is returned.
    fx3.WriteSensorReg(r::kHold, 1);
    if (g.fpgaTimed) {
        fx3.WriteFPGAReg(r::kFpgaHold, 1);
        WriteFpgaWide(fx3, g.frameLinesRegister, static_cast<uint32_t>(vmax), g.frameLinesBytes);
        fx3.WriteFPGAReg(r::kFpgaHold, 0);
    } else {
        WriteSensorWide(fx3, g.frameLinesRegister, static_cast<uint32_t>(vmax), g.frameLinesBytes);
    }
    // Pre-exposure is set only when the exposure outlasts the frame by more than 100 ms: PreU is
    // the normal frame length, PreE is VMAX - 18; the 100000 us example above stays below that and
    // switches it off.
    if (static_cast<int64_t>(us) - frameTime > r::kPreExposureFromUs) {
        const auto preU = static_cast<uint32_t>(rows + r::kBlankLines);
        const auto preE =
            static_cast<uint32_t>(std::min<int64_t>(vmax - r::kPreEBack, r::kPreLimit));
        WriteSensorWide(fx3, r::kPreU, preU, 3);
        WriteSensorWide(fx3, r::kPreE, preE, 3);
        WriteSensorWide(fx3, r::kPreUAgain, preU, 3);
        WriteSensorWide(fx3, r::kPreEAgain, preE, 3);
        fx3.WriteSensorReg(r::kPreMask, 0xFF);
        fx3.WriteSensorReg(r::kPreEnable, 1);
        DebugPrintf("SetExp", "PreU:0x%x PreE:0x%x\n", preU, preE);
    } else {
        fx3.WriteSensorReg(r::kPreEnable, 0);
    }
    WriteSensorWide(fx3, r::kShutter, static_cast<uint32_t>(shs), 2);
    return fx3.WriteSensorReg(r::kHold, 0);
}

template <class Base, const Rid174Row& Row>
bool Rid174Family<Base, Row>::SetGain(int32_t value, bool autoGain) {
    auto lock = this->LockControls();
    const ZlkControlLimits& l = Row.info.limits;
    this->autoGain = autoGain;
    // Clamped to the row's gain range and written as two bytes under the sensor's hold.
    value = std::clamp(value, l.gainMin, l.gainMax);
    this->gain = value;
    this->fx3.WriteSensorReg(r::kHold, 1);
    WriteSensorWide(this->fx3, r::kGain, static_cast<uint32_t>(value), 2);
    this->fx3.WriteSensorReg(r::kHold, 0);
    return true;
}

template <class Base, const Rid174Row& Row>
bool Rid174Family<Base, Row>::SetBrightness(int32_t offset) {
    return ApplyBlackLevel(*this, r::kBlackHigh, r::kBlackLow, offset);
}

template <class Base, const Rid174Row& Row>
void Rid174Family<Base, Row>::SetWB(int32_t red, int32_t blue, bool autoWb) {
    // Mono rows compile to nothing; colour rows pass the generation's timing to the FPGA white
    // balance.
    if constexpr (!Row.info.capabilities.colour) {
        static_cast<void>(red);
        static_cast<void>(blue);
        static_cast<void>(autoWb);
    } else {
        // Register 1 is the output mode where the sensor times the frame.
        ApplyFpgaWhiteBalance(*this, red, blue, autoWb, Generation().fpgaTimed);
    }
}

template <class Base, const Rid174Row& Row>
bool Rid174Family<Base, Row>::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    return this->OutputFrame(buffer, length, waitMs);
}

template <class Base, const Rid174Row& Row>
float Rid174Family<Base, Row>::GetTemperature() {
    return ReadSensorTemperature(*this);
}

// Four instances: both rows on the plain base and on the cooled base.
template class Rid174Family<CCameraBase, kDod174IV>;
template class Rid174Family<CCameraBase, kZor174OR>;
template class Rid174Family<CCameraCool, kDod174IVCool>;
template class Rid174Family<CCameraCool, kZor174ORCool>;
