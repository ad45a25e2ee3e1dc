/*
 * Implements the Zir178 camera family over a base class (CCameraBase or the cooled CCameraCool)
 * and a row of per-model constants, and compiles it for four rows at the end. The constructor
 * starts the camera with the row's clock, bandwidth, line length and gain cap. InitCamera loads
 * the sensor table and hands the rest to the shared init helpers. Window, bit depth, clock, line
 * length and exposure depend on each other, so SetResolution and SetHighSpeedMode reapply them in
 * that order. SetFPSPerc ends by calling SetExp, because the line length it writes sets the line
 * time the exposure registers are derived from.
 */
#include "zlk/models/Camera178.h"

#include <cmath>
#include "zlk/models/FormatChange.h"
#include "zlk/models/SensorSetUp.h"

namespace {

// Sensor registers.
constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kHold = 0x3007;
constexpr uint16_t kReadoutA = 0x300D;
constexpr uint16_t kBinningA = 0x300E;
constexpr uint16_t kBinningB = 0x3010;
constexpr uint16_t kOffsetLow = 0x3015;
constexpr uint16_t kOffsetHigh = 0x3016;
constexpr uint16_t kGainStep = 0x301B;
constexpr uint16_t kGainFine = 0x301F;
constexpr uint16_t kShutterLine = 0x3034;
constexpr uint16_t kShutterTailA = 0x3041;
constexpr uint16_t kShutterTailB = 0x3042;
constexpr uint16_t kReadoutB = 0x3059;
constexpr uint16_t kClock = 0x3101;
constexpr uint16_t kStartX = 0x319C;
constexpr uint16_t kWindowWidth = 0x319E;
constexpr uint16_t kStartY = 0x31A0;
constexpr uint16_t kWindowHeight = 0x31A2;

// FPGA registers.
constexpr uint16_t kFpgaHold = 1;
constexpr uint16_t kFpgaBinningA = 2;
constexpr uint16_t kFpgaWidth = 4;
constexpr uint16_t kFpgaBinningB = 6;
constexpr uint16_t kFpgaHeight = 8;
constexpr uint16_t kFpgaMode = 10;
constexpr uint16_t kFpgaFrameLines = 16;
constexpr uint16_t kFpgaLineLength = 19;

// The stream-run values SwitchLongExposureMode writes for normal and for long-exposure mode.
constexpr uint8_t kStreamRunLong = 225;
constexpr uint8_t kStreamRun = 33;
// Threshold passed to ClampSensorExposure: exposures from 1 s on switch to long-exposure mode.
constexpr uint64_t kLongExposureFromUs = 1000000;
// Upper bound on VMAX: it is written as 3 bytes, and the cap keeps it within 20 bits.
constexpr uint32_t kMaxFrameLines = 0xFFFFF;
// CalcMaxFPS reports nothing once the exposure reaches 600 ms.
constexpr uint64_t kCalcFpsMaxExposureUs = 599999;

}  // namespace

template <class Base, const Zir178Row& Row>
Zir178Family<Base, Row>::Zir178Family()
    : SensorLineState<Base, uint16_t>(Row.info, Row.traits.output, Row.initialMinLineLength) {
    StartSensorCamera(*this, Row.logTag,
                      {.cmosClock = Row.clockKHz,
                       .bandwidthPercent = Row.bandwidthPercent,
                       .autoBandwidth = Row.autoBandwidth,
                       .bandwidthUsb3 = Row.autoBandwidthUsb3,
                       .lineLength = Row.lineLength,
                       .autoGainMax = Row.autoGainMax});
    // Pushes the stored white balance through SetWB, which does nothing on mono rows.
    SetWB(this->wbRed, this->wbBlue, this->autoWhiteBalance);
}

template <class Base, const Zir178Row& Row>
Zir178Family<Base, Row>::~Zir178Family() {
    EndSensorCamera(*this, Row.destructorTag);
}

template <class Base, const Zir178Row& Row>
int32_t Zir178Family<Base, Row>::TransferFactor() const {
    // The output traits decide from the bin and the hardware flag how many times the window the
    // FPGA delivers on each side.
    return this->outputTraits.transferFactor(this->bin, this->hardwareBin);
}

template <class Base, const Zir178Row& Row>
bool Zir178Family<Base, Row>::IsHardwareBin() {
    const int32_t b = this->bin;
    // Hardware binning applies only to bins 2 and 4; with bin 3 the flag is kept but the sensor
    // reads at full resolution.
    return this->hardwareBin && (b == 2 || b == 4);
}

template <class Base, const Zir178Row& Row>
bool Zir178Family<Base, Row>::InitCamera() {
    if (!this->PrepareInit()) {
        return false;
    }
    BeginSensorInit(*this, &RunRowCapture<Row>);

    CCameraFX3& fx3 = this->fx3;
    // The table goes first; the readout registers are then zeroed until SetBitDepth programs them
    // for the chosen mode.
    WriteSensorTable(fx3, kZir178InitTable, kZir178WaitEntry);
    fx3.WriteSensorReg(kReadoutB, 0);
    fx3.WriteSensorReg(kReadoutA, 0);
    fx3.WriteSensorReg(0x3004, 0);
    fx3.WriteSensorReg(0x31A4, 1);
    fx3.WriteSensorReg(0x31A5, 1);
    // The cooled base starts its cooler in the init hook.
    return FinishSensorInit(
        *this, {.enable = 0x3008, .start = 0x305E},
        {.usb3 = Row.autoBandwidthUsb3, .usb2 = Row.autoBandwidthUsb2},
        [this] { this->InitCameraHook(); }, [this] { SetClockForBinning(); });
}

template <class Base, const Zir178Row& Row>
bool Zir178Family<Base, Row>::SetCMOSClk(int32_t kHz) {
    if (!this->fx3.connected) {
        return false;
    }
    auto lock = this->LockControls();
    DebugPrintf("SetCMOSClk", "set clk %d M!\n", kHz);
    // Only the row's two clocks program the sensor; any other value is still stored in cmosClock
    // but leaves the clock register as it was.
    if (kHz == Row.fastClockKHz) {
        this->fx3.WriteSensorReg(kClock, Row.fastClockValue);
    } else if (kHz == Row.binnedClockKHz) {
        this->fx3.WriteSensorReg(kClock, Row.binnedClockValue);
    }
    this->cmosClock = kHz;
    return true;
}

template <class Base, const Zir178Row& Row>
void Zir178Family<Base, Row>::SetClockForBinning() {
    // The binned clock is chosen under hardware binning, the fast clock otherwise.
    SetCMOSClk(IsHardwareBin() ? Row.binnedClockKHz : Row.fastClockKHz);
}

template <class Base, const Zir178Row& Row>
bool Zir178Family<Base, Row>::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    // A running capture reads frames of the size it started with: it is
    // stopped around the change and started again.
    return ChangeFormat(
        *this, [&] { return WindowFits(*this, w, h, b, type); },
        [&] {
            auto lock = this->LockControls();
            if (!AcceptCentredWindow(*this, w, h, b, type)) {
                return false;
            }
            // Output types kOutputWide32 and kOutputRaw16 select 16-bit samples; every other type
            // selects 8-bit samples.
            SetBitDepth(type == kOutputWide32 || type == kOutputRaw16);
            // The window comes before the clock, and the frame rate after both, since SetFPSPerc
            // reads the clock, the size and the minimum line length that SetBitDepth just set.
            Cam_SetResolution();
            SetClockForBinning();
            SetFPSPerc(this->bandwidthPercent, this->autoBandwidth);
            SetExp(this->exposureUs, this->autoExposure);
            return true;
        });
}

template <class Base, const Zir178Row& Row>
void Zir178Family<Base, Row>::SetBitDepth(bool sixteenBit) {
    auto lock = this->LockControls();
    this->output16Bit = sixteenBit;
    // The binned readout wins over everything; the high-speed readout is used only with 8-bit
    // output.
    const Zir178Readout& readout = IsHardwareBin()                  ? Row.binnedReadout
                                   : this->highSpeed && !sixteenBit ? Row.highSpeedReadout
                                                                    : Row.normalReadout;
    // Floor for the line length SetFPSPerc computes.
    this->minLineLength_ = readout.minLineLength;
    this->fx3.WriteSensorReg(kReadoutA, readout.sensor300D);
    this->fx3.WriteSensorReg(kReadoutB, readout.sensor3059);
    this->fx3.WriteFPGAReg(kFpgaMode, sixteenBit ? readout.fpgaMode16 : readout.fpgaMode8);
    // Chooses between the USB 2 and USB 3 rates in SetFPSPerc.
    this->usb2Host_ = !this->usb3Host;
}

template <class Base, const Zir178Row& Row>
void Zir178Family<Base, Row>::Cam_SetResolution() {
    auto lock = this->LockControls();
    const int32_t f = TransferFactor();
    const int32_t b = this->bin;
    // The sensor window below is bin times the size in sensor pixels, while the FPGA is given the
    // transfer factor times the size. For example, width 800 at bin 2 makes a sensor window 1600
    // wide.
    const auto sentWidth = static_cast<uint32_t>(f * this->width);
    const auto sentHeight = static_cast<uint32_t>(f * this->height);
    DebugPrintf("Cam_SetResolution", "SetResolution! start pos x:%d y:%d iHeight:%d iWidth:%d \n",
                this->startX.load(), this->startY.load(), sentHeight, sentWidth);
    CCameraFX3& fx3 = this->fx3;
    const bool binned = IsHardwareBin();
    // FPGA register 1 is set before and cleared after the binning and size writes, bracketing them
    // as one group.
    fx3.WriteFPGAReg(kFpgaHold, 1);
    fx3.WriteSensorReg(kBinningA, binned ? 0x23 : 0);
    fx3.WriteSensorReg(kBinningB, binned ? 1 : 0);
    fx3.WriteFPGAReg(kFpgaBinningA, 0);
    fx3.WriteFPGAReg(kFpgaBinningB, binned ? 11 : 15);
    WriteSensorWide(this->fx3, kWindowHeight, static_cast<uint32_t>(b * this->height), 2);
    WriteSensorWide(this->fx3, kWindowWidth, static_cast<uint32_t>(b * this->width), 2);
    WriteFpgaWide(this->fx3, kFpgaHeight, sentHeight, 2);
    WriteFpgaWide(this->fx3, kFpgaWidth, sentWidth, 2);
    fx3.WriteFPGAReg(kFpgaHold, 0);
}

template <class Base, const Zir178Row& Row>
bool Zir178Family<Base, Row>::SetStartPos(int32_t x, int32_t y) {
    auto lock = this->LockControls();
    PlaceWindowStart(*this, x, y);
    WriteWindowStart(this->fx3, kHold, kStartX, kStartY, x, y);
    return true;
}

template <class Base, const Zir178Row& Row>
bool Zir178Family<Base, Row>::SetExp(uint64_t us, bool autoExp) {
    auto lock = this->LockControls();
    // Rows read per frame: the binned height in sensor rows, plus the row's extra lines whenever
    // the hardware flag is set.
    const int32_t lines = this->bin * this->height + (this->hardwareBin ? Row.binnedExtraLines : 0);
    this->autoExposure = autoExp;
    // The clamped exposure also decides the long mode, which SwitchLongExposureMode applies before
    // any timing is computed.
    const SensorExposure taken = ClampSensorExposure(us, Row.info.limits, kLongExposureFromUs);
    us = taken.us;
    this->exposureUs = us;
    SwitchLongExposureMode(*this, taken.longMode, kStreamRun, kStreamRunLong);

    const float k = this->output16Bit ? Row.exposureOffset16 : Row.exposureOffset8;
    // Line time in microseconds from the line length in clocks and the clock in kHz. For example,
    // 1485 at 74250 kHz gives 20 us.
    const float lineUs =
        static_cast<float>(this->lineLength.load()) * 1000.0f / static_cast<float>(this->cmosClock);
    // Frame time covers the read rows plus the row's blanking lines, plus the per-depth offset k.
    const auto frameTime =
        static_cast<int32_t>(static_cast<float>(lines + Row.blankLines) * lineUs + k);
    this->frameTimeUs = frameTime;
    const float exposure = static_cast<float>(us);
    uint32_t vmax = 0;
    uint32_t shs = 0;
    // An exposure longer than the frame stretches VMAX to cover it and leaves the shutter line at
    // 0. Otherwise VMAX is the frame, and the shutter starts s lines before its end; s = 0 still
    // leaves one line. For example, VMAX 1100 with 100 exposure lines gives SSH1 1000.
    if (us > static_cast<uint64_t>(std::max(frameTime, 0))) {
        vmax = static_cast<uint32_t>((exposure - k) / lineUs) + 1;
    } else {
        vmax = static_cast<uint32_t>(lines + Row.blankLines + 1);
        const auto s = static_cast<uint32_t>((exposure - k) / lineUs);
        shs = s == 0 ? vmax - 1 : vmax - s;
    }
    vmax = std::min(vmax, kMaxFrameLines);
    // Exposure in lines as the registers express it: VMAX minus SSH1 minus one.
    this->exposureReg = static_cast<int32_t>(vmax) - static_cast<int32_t>(shs) - 1;
    DebugPrintf("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d mode:%d timeus:%llu\n", vmax, shs,
                static_cast<double>(lineUs), frameTime, this->longExpMode ? 1 : 0,
                static_cast<unsigned long long>(us));

    CCameraFX3& fx3 = this->fx3;
    // The sensor hold brackets the FPGA frame length and the shutter line; the result is that of
    // the final release write.
    fx3.WriteSensorReg(kHold, 1);
    fx3.WriteFPGAReg(kFpgaHold, 1);
    WriteFpgaWide(this->fx3, kFpgaFrameLines, vmax, 3);
    fx3.WriteFPGAReg(kFpgaHold, 0);
    WriteSensorWide(this->fx3, kShutterLine, shs, 3);
    fx3.WriteSensorReg(kShutterTailA, 0);
    fx3.WriteSensorReg(kShutterTailB, 0);
    return fx3.WriteSensorReg(kHold, 0);
}

template <class Base, const Zir178Row& Row>
bool Zir178Family<Base, Row>::SetFPSPerc(int32_t percent, bool autoFps) {
    auto lock = this->LockControls();
    const int32_t clock = this->cmosClock;
    // Clocks below the binned clock are refused before any state changes.
    if (clock < Row.binnedClockKHz) {
        return false;
    }
    const ZlkControlLimits& l = Row.info.limits;
    const int32_t p = std::clamp(percent, l.bandwidthMin, l.bandwidthMax);
    int32_t bandwidth = p;
    // Turning auto from off to on replaces the requested percent with the host's default
    // bandwidth.
    if (autoFps && !this->autoBandwidth) {
        bandwidth = this->usb3Host ? Row.autoBandwidthUsb3 : Row.autoBandwidthUsb2;
    }
    this->bandwidthPercent = bandwidth;
    this->autoBandwidth = autoFps;

    const int32_t f = TransferFactor();
    const int32_t sentWidth = f * this->width;
    const int32_t sentHeight = f * this->height;
    const int32_t bytes = BytesPerSample();
    // The host rate scaled by the bandwidth percent is shared out over the bytes of one delivered
    // frame to give frames per second. Each frame is then split into its rows plus 29 lines to
    // give microseconds per line.
    const double fps = (this->usb2Host_ ? Row.rateUsb2 : Row.rateUsb3) * bandwidth * 10.0 / bytes /
                       sentHeight / sentWidth;
    const double perLine = 1000000.0 / fps / (sentHeight + 29);
    // Microseconds per line times the clock in kHz over 1000 gives clocks per line. For example,
    // 20 us at 74250 kHz gives 1485.
    auto length = static_cast<int64_t>(clock * perLine / 1000.0);
    // Kept between the readout's shortest line and the 16-bit register limit.
    length = std::clamp<int64_t>(length, this->minLineLength_, 0xFFFF);
    this->lineLength = static_cast<uint16_t>(length);

    this->fx3.WriteFPGAReg(kFpgaHold, 1);
    WriteFpgaWide(this->fx3, kFpgaLineLength, static_cast<uint32_t>(length), 2);
    this->fx3.WriteFPGAReg(kFpgaHold, 0);
    DebugPrintf("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f 1H:%dp value:%d pkg:%d \n", clock, fps,
                static_cast<double>(sentWidth) * sentHeight * bytes * fps / 1000000.0, 0, p,
                static_cast<int32_t>(length));
    // The new line time changes the exposure registers, so SetExp runs again; CalcMaxFPS then
    // reads the frame time SetExp stored.
    SetExp(this->exposureUs, this->autoExposure);
    CalcMaxFPS();
    return true;
}

template <class Base, const Zir178Row& Row>
void Zir178Family<Base, Row>::CalcMaxFPS() {
    const int32_t frameTime = this->frameTimeUs;
    // Only logs the rate, and does so only for short exposures and a positive frame time.
    if (this->exposureUs > kCalcFpsMaxExposureUs || frameTime <= 0) {
        return;
    }
    const int32_t f = TransferFactor();
    const double fps = 1000000.0 / frameTime;
    const double rate = static_cast<double>(f * this->width) * (f * this->height) *
                        BytesPerSample() * fps / 1000000.0;
    DebugPrintf("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f framelen:%dms  pkg:%d \n",
                this->cmosClock.load(), rate, fps, frameTime / 1000,
                static_cast<int32_t>(this->lineLength.load()));
}

template <class Base, const Zir178Row& Row>
bool Zir178Family<Base, Row>::SetGain(int32_t value, bool autoGain) {
    auto lock = this->LockControls();
    const ZlkControlLimits& l = Row.info.limits;
    value = std::clamp(value, l.gainMin, l.gainMax);
    this->autoGain = autoGain;
    this->gain = value;
    // Gains above the analogue step put the step in kGainStep and the remainder in the fine
    // register. For example, with a step of 100, gain 150 writes 100 and 50, and gain 80 writes 0
    // and 80.
    const bool stepped = value > Row.analogueGainStep;
    const auto fine = static_cast<uint32_t>(stepped ? value - Row.analogueGainStep : value);
    this->fx3.WriteSensorReg(kHold, 1);
    this->fx3.WriteSensorReg(kGainStep, stepped ? static_cast<uint8_t>(Row.analogueGainStep) : 0);
    WriteSensorWide(this->fx3, kGainFine, fine, 2);
    this->fx3.WriteSensorReg(kHold, 0);
    return true;
}

template <class Base, const Zir178Row& Row>
bool Zir178Family<Base, Row>::SetBrightness(int32_t offset) {
    return ApplyBlackLevel(*this, kOffsetHigh, kOffsetLow, offset);
}

template <class Base, const Zir178Row& Row>
void Zir178Family<Base, Row>::SetWB(int32_t red, int32_t blue, bool autoWb) {
    if constexpr (!Row.info.capabilities.colour) {
        static_cast<void>(red);
        static_cast<void>(blue);
        static_cast<void>(autoWb);
    } else {
        ApplyFpgaWhiteBalance(*this, red, blue, autoWb);
    }
}

template <class Base, const Zir178Row& Row>
bool Zir178Family<Base, Row>::SetHighSpeedMode(bool on) {
    auto lock = this->LockControls();
    this->highSpeed = on;
    // In these modes the high-speed flag does not change the readout chosen, so the flag is only
    // stored.
    if (IsHardwareBin() || this->output16Bit) {
        return true;
    }
    // Reached only with 8-bit output, so false keeps the current depth while reloading the
    // readout.
    SetBitDepth(false);
    SetClockForBinning();
    SetFPSPerc(this->bandwidthPercent, this->autoBandwidth);
    SetExp(this->exposureUs, this->autoExposure);
    // The black level is written again after the readout registers change.
    SetBrightness(this->brightness);
    return true;
}

template <class Base, const Zir178Row& Row>
bool Zir178Family<Base, Row>::SetHardwareBin(bool on) {
    const int32_t b = this->bin;
    // Only bins 2 and 4 have a hardware mode, so any other bin only records the flag for a later
    // SetResolution.
    if (b != 2 && b != 4) {
        this->hardwareBin = on;
        return true;
    }
    return ReconfigureHardwareBin(*this, on);
}

template <class Base, const Zir178Row& Row>
bool Zir178Family<Base, Row>::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    return this->OutputFrame(buffer, length, waitMs);
}

template <class Base, const Zir178Row& Row>
float Zir178Family<Base, Row>::GetTemperature() {
    return ReadSensorTemperature(*this);
}

// The four cameras, compiled here for the extern declarations.
template class Zir178Family<CCameraBase, kRar178ER>;
template class Zir178Family<CCameraCool, kRar178ERCool>;
template class Zir178Family<CCameraBase, kZev178OV>;
template class Zir178Family<CCameraCool, kZev178OVCool>;
