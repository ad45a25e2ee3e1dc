/*
 * Implements every control of the family once, over the row R given as a template argument, and
 * instantiates it for three rows. Mode picks the readout from the hardware-bin, high-speed and
 * depth flags, and SensorRows and the Delivered sizes turn the window into row and column counts.
 * Timing is a chain: SetFPSPerc derives the line length from the bandwidth percent and calls
 * SetExp. SetExp derives VMAX and SHS from that line length and the clock, and CalcMaxFPS reports
 * the result. SetWB writes no register itself; it calls SetGain, which folds the balance into the
 * red and blue codes.
 */
#include "zlk/models/Ver071Family.h"
#include "zlk/models/FormatChange.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "support/Clock.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/Camera071.h"
#include "zlk/models/Camera094.h"
#include "zlk/models/Camera128.h"
#include "zlk/models/SensorSetUp.h"

namespace {

using ver071::kFpgaHold;
using ver071::kFpgaLineLength;
using ver071::kFpgaStream;

// Sensor registers.
constexpr uint16_t kShutter = 0x206;
constexpr uint16_t kFirstRow = 0x208;
constexpr uint16_t kRowsRead = 0x20A;

// FPGA registers.
constexpr uint16_t kFpgaFirstColumn = 2;
constexpr uint16_t kFpgaColumns = 4;
constexpr uint16_t kFpgaRegister6 = 6;
constexpr uint16_t kFpgaRows = 8;
constexpr uint16_t kFpgaOutputMode = 10;
constexpr uint16_t kFpgaDigitalGain = 12;
constexpr uint16_t kFpgaFrameLines = 16;

constexpr float kRateUsb2 = 43272.0f;
constexpr uint32_t kMaxFrameLines = 0xFFFFFF;
constexpr int64_t kMaxLineLength = 0xFFFF;
constexpr uint64_t kReportBelowUs = 100000;
// Gain codes are 12 bits; the digital gain is x 4 (4 is 1.0), at most 255.
constexpr float kFullCode = 4095.0f;
constexpr int32_t kUnityDigital = 4;
constexpr int32_t kMaxDigital = 255;

// A white balance value as a factor: 50 is 1.0, 99 is 1.98, 1 is 0.51.
float whiteBalanceDb(int32_t value) {
    // The two branches meet at 50, which gives 1.0 and so 0 dB; 60 gives 1.2, about 1.58 dB, and
    // 25 gives 0.75, about -2.50 dB.
    const float factor =
        value >= 51 ? static_cast<float>(value) / 50.0f : static_cast<float>(value) / 100.0f + 0.5f;
    return 20.0f * std::log10(factor);
}

// 4095 less 4095 x the attenuation of `tenthsDb`, truncated, at least 0.
int32_t gainCode(float tenthsDb) {
    // Tenths of a decibel become a code: 0 gives 0, and 200 gives 4095 - 409.5, truncated to 3685.
    // A negative input, such as a balance below 1.0 with no analog gain, would give a negative
    // code and is raised to 0.
    const float code = kFullCode - std::pow(10.0f, -tenthsDb / 200.0f) * kFullCode;
    return std::max(static_cast<int32_t>(code), 0);
}

}  // namespace

template <const Ver071Row& R>
Ver071Family<R>::Ver071Family() : Ver071Camera(R) {
    // Only entry 3 of the bin phase table is filled from the row.
    for (size_t pair = 0; pair < R.binPhase.size(); ++pair) {
        this->binPhaseTable[3][pair] = R.binPhase[pair];
    }
    StartSensorCamera(*this, R.logTag,
                      {.cmosClock = ver071::kClockKHz,
                       .bandwidthPercent = ver071::kAutoBandwidth,
                       .autoBandwidth = true,
                       .bandwidthUsb3 = ver071::kAutoBandwidth,
                       .lineLength = R.lineLength,
                       .autoGainMax = ver071::kAutoGainMax});
    this->autoExpMaxSec = std::min(this->autoExpMaxSec.load(), ver071::kAutoExpMaxSec);
    SetWB(this->wbRed, this->wbBlue, this->autoWhiteBalance);
}

template <const Ver071Row& R>
Ver071Family<R>::~Ver071Family() {
    EndSensorCamera(*this, R.destructorTag);
}

template <const Ver071Row& R>
const Ver071ReadoutMode& Ver071Family<R>::Mode() {
    // Hardware bin 3 is checked first and wins over the high-speed flag; the high-speed readout is
    // used only when the row has one and the output is 8-bit.
    if (IsHardwareBin()) {
        return R.hardwareBin3;
    }
    if (R.hasHighSpeedReadout && this->highSpeed && !this->output16Bit) {
        return R.highSpeed;
    }
    return R.normal;
}

template <const Ver071Row& R>
int32_t Ver071Family<R>::SensorRows() {
    // In hardware bin the sensor reads the row's factor times the height: 1000 delivered rows with
    // a factor of 3 read 3000 sensor rows. Otherwise sensor and delivered counts are the same
    // unbinned height x bin, the binning being left to the frame output.
    return IsHardwareBin() ? this->height * R.hardwareBin3RowFactor : this->height * this->bin;
}

template <const Ver071Row& R>
int32_t Ver071Family<R>::DeliveredRows() {
    return IsHardwareBin() ? this->height.load() : this->height * this->bin;
}

template <const Ver071Row& R>
int32_t Ver071Family<R>::DeliveredColumns() {
    return IsHardwareBin() ? this->width.load() : this->width * this->bin;
}

template <const Ver071Row& R>
bool Ver071Family<R>::InitCamera() {
    if (!this->PrepareInit()) {
        return false;
    }
    BeginSensorInit(*this, &RunRowCapture<R>);
    CCameraFX3& fx3 = this->fx3;
    WriteSensorTable(fx3, R.initTable, R.initTable.size());
    // After the set-up table, the stream register is written 0 for 20 ms and then left at its stop
    // value before the output mode is set.
    fx3.WriteFPGAReg(kFpgaStream, 0);
    currentClock()->sleepFor(std::chrono::milliseconds(20));
    fx3.WriteFPGAReg(kFpgaStream, ver071::kStreamStop);
    fx3.WriteFPGAReg(kFpgaOutputMode, 1);
    // A row with a cooling drive of 0 skips the cooling set-up.
    if (R.coolingDrive != 0) {
        this->InitCooling(R.coolingDrive);
    }
    // The cooled base starts its cooler here.
    this->InitCameraHook();

    // The controls are reapplied from their stored values; SetCMOSClk stores the clock before
    // SetGain and SetExp, and SetExp divides by it.
    this->SetGamma(this->gamma);
    SetWB(this->wbRed, this->wbBlue, this->autoWhiteBalance);
    SetBrightness(this->brightness);
    if (this->autoBandwidth) {
        this->bandwidthPercent = ver071::kAutoBandwidth;
    }
    SetCMOSClk(ver071::kClockKHz);
    SetGain(this->gain, this->autoGain);
    SetExp(this->exposureUs, this->autoExposure);
    return true;
}

template <const Ver071Row& R>
bool Ver071Family<R>::SetCMOSClk(int32_t kHz) {
    if (!this->fx3.connected) {
        return false;
    }
    DebugPrintf("SetCMOSClk", "set clk %d M!\n", kHz);
    this->cmosClock = kHz;
    return true;
}

template <const Ver071Row& R>
void Ver071Family<R>::SetBitDepth(bool sixteenBit) {
    auto lock = this->LockControls();
    // The flag is stored before Mode is called, because Mode chooses the high-speed readout only
    // for 8-bit output.
    this->output16Bit = sixteenBit;
    const Ver071ReadoutMode& mode = Mode();
    this->fx3.WriteFPGAReg(kFpgaOutputMode, sixteenBit ? mode.output16Bit : mode.output8Bit);
    // The host flag copy is read by SetFPSPerc, which uses the USB 2 rate when it is set.
    this->usb2Host_ = !this->usb3Host;
}

template <const Ver071Row& R>
bool Ver071Family<R>::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    // A running capture reads frames of the size it started with: it is
    // stopped around the change and started again.
    return ChangeFormat(
        *this, [&] { return WindowFits(*this, w, h, b, type); },
        [&] {
            auto lock = this->LockControls();
            if (!AcceptCentredWindow(*this, w, h, b, type)) {
                return false;
            }
            // Raw16 and Wide32 select 16-bit output. The depth is set before Cam_SetResolution
            // because both go through Mode; the calls after it redo line length, exposure and gain
            // for the new readout and size.
            SetBitDepth(type == kOutputWide32 || type == kOutputRaw16);
            Cam_SetResolution();
            SetCMOSClk(ver071::kClockKHz);
            SetFPSPerc(this->bandwidthPercent, this->autoBandwidth);
            SetExp(this->exposureUs, this->autoExposure);
            SetGain(this->gain, this->autoGain);
            return true;
        });
}

template <const Ver071Row& R>
void Ver071Family<R>::Cam_SetResolution() {
    auto lock = this->LockControls();
    const auto rows = static_cast<uint32_t>(DeliveredRows());
    const auto columns = static_cast<uint32_t>(DeliveredColumns());
    DebugPrintf("Cam_SetResolution", "SetResolution %d * %d!\n", columns, rows);
    CCameraFX3& fx3 = this->fx3;
    const Ver071ReadoutMode& mode = Mode();
    fx3.WriteFPGAReg(kFpgaHold, 1);
    // The readout's shortest line and run value are kept on the camera: SetFPSPerc clamps the line
    // length to the first, and StartSensorStream writes the second.
    this->minLineLength_ = mode.minLineLength;
    this->streamValue_ = mode.streamValue;
    fx3.WriteFPGAReg(kFpgaRegister6, mode.fpgaRegister6);
    WriteSensorTable(fx3, mode.registers, mode.registers.size());
    // The sensor reads the delivered rows plus the row's extra rows; with an extraRowsRead of 4,
    // 3284 rows read 3288.
    WriteSensorWide(fx3, kRowsRead, rows + static_cast<uint32_t>(R.extraRowsRead), 2);
    WriteFpgaWide(fx3, kFpgaRows, rows, 2);
    WriteFpgaWide(fx3, kFpgaColumns, columns, 2);
    fx3.WriteFPGAReg(kFpgaHold, 0);
}

template <const Ver071Row& R>
bool Ver071Family<R>::SetStartPos(int32_t x, int32_t y) {
    auto lock = this->LockControls();
    // Starts move in steps of 6 columns in bin 3 and of 4 otherwise; the rounded copy feeds only
    // the log.
    const int32_t xStep = this->bin == 3 ? 6 : 4;
    // The log shows the start as rounded, before the window is moved onto the
    // sensor.
    int32_t roundedX = x;
    int32_t roundedY = y;
    RoundWindowStart(roundedX, roundedY, xStep);
    PlaceWindowStart(*this, x, y, xStep);
    DebugPrintf("SetStartPos", "SetStartPos: x:%d y:%d\n", roundedX, roundedY);
    const bool binned = IsHardwareBin();
    CCameraFX3& fx3 = this->fx3;
    // In hardware bin the column is a third of x plus the bin-3 offset: x = 300 with an offset of
    // 4 gives 104.
    const int32_t column = binned ? x / 3 + R.window.columnHardwareBin3 : x + R.window.column;
    const int32_t row = y + (binned ? R.window.rowHardwareBin3 : R.window.row);
    fx3.WriteFPGAReg(kFpgaHold, 1);
    WriteFpgaWide(fx3, kFpgaFirstColumn, static_cast<uint32_t>(column), 2);
    fx3.WriteFPGAReg(kFpgaHold, 0);
    const bool running = this->captureRunning;
    // A running stream is stopped around the first-row sensor write and restarted with the value
    // StartSensorStream uses; the method then returns the result of that restart write.
    if (running) {
        fx3.WriteFPGAReg(kFpgaStream, ver071::kStreamStop);
    }
    WriteSensorWide(fx3, kFirstRow, static_cast<uint32_t>(row), 2);
    if (running) {
        return fx3.WriteFPGAReg(kFpgaStream, this->longExpMode
                                                 ? ver071::kStreamRunLong
                                                 : static_cast<uint8_t>(this->fpgaReg0Base.load()));
    }
    return true;
}

template <const Ver071Row& R>
bool Ver071Family<R>::SetHardwareBin(bool on) {
    // Outside bins 3 and 4 only the flag changes, and nothing is rewritten.
    if (this->bin != 3 && this->bin != 4) {
        this->hardwareBin = on;
        return true;
    }
    // False, the old flag and window kept, when the window does not fit the mode.
    return ReconfigureHardwareBin(*this, on);
}

template <const Ver071Row& R>
bool Ver071Family<R>::SetHighSpeedMode(bool on) {
    this->highSpeed = on;
    if constexpr (R.hasHighSpeedReadout) {
        // With hardware bin or 16-bit output, Mode ignores the flag, so the readout does not
        // change.
        if (IsHardwareBin() || this->output16Bit) {
            return true;
        }
        // A running capture's restart decides the result.
        return this->Reconfigure([this] {
            auto lock = this->LockControls();
            // The start is read before SetResolution and put back after it.
            const int32_t x = this->startX;
            const int32_t y = this->startY;
            SetResolution(this->width, this->height, this->bin, this->outputImgType);
            SetBrightness(this->brightness);
            SetStartPos(x, y);
        });
    }
    return true;
}

template <const Ver071Row& R>
bool Ver071Family<R>::SetFPSPerc(int32_t percent, bool autoFps) {
    auto lock = this->LockControls();
    const int32_t clock = this->cmosClock;
    // Below the family clock, nothing is stored or written.
    if (clock < ver071::kClockKHz) {
        return false;
    }
    const ZlkControlLimits& l = R.info.limits;
    const int32_t clamped = std::clamp(percent, l.bandwidthMin, l.bandwidthMax);
    // When automatic bandwidth is asked for while it was off, the automatic percent replaces the
    // clamped one; the log still shows the clamped value.
    const int32_t used = autoFps && !this->autoBandwidth ? ver071::kAutoBandwidth : clamped;
    this->bandwidthPercent = used;
    this->autoBandwidth = autoFps;

    const int32_t frameLines = SensorRows() + R.frameExtraLines;
    // Host byte rate x percent x 10, over bytes per pixel and the delivered size. Take a full 4944
    // x 3284 frame, 8-bit, at 100 % on USB 3 with a rate of 325643: that gives about 20.06 fps.
    // Over 3302 frame lines this is about 15.10 us a line, or 305 clocks at 20250 kHz, raised to a
    // shortest line of 585.
    const float fps = (this->usb2Host_ ? kRateUsb2 : R.rateUsb3) * static_cast<float>(used) *
                      10.0f / static_cast<float>(this->output16Bit ? 2 : 1) /
                      static_cast<float>(DeliveredRows()) / static_cast<float>(DeliveredColumns());
    const float perLineUs = 1000000.0f / fps / static_cast<float>(frameLines);
    auto length = static_cast<int64_t>(static_cast<float>(clock) * perLineUs / 1000.0f);
    length = std::clamp<int64_t>(length, this->minLineLength_, kMaxLineLength);
    this->lineLength = static_cast<uint16_t>(length);
    this->fx3.WriteFPGAReg(kFpgaHold, 1);
    WriteFpgaWide(this->fx3, kFpgaLineLength, static_cast<uint32_t>(length), 2);
    this->fx3.WriteFPGAReg(kFpgaHold, 0);
    // The log shows the rate the chosen line length gives, not the target.
    const int32_t loggedLines =
        R.rateLogOnDeliveredRows ? DeliveredRows() + R.frameExtraLines : frameLines;
    // With 585, the logged rate is 20,250,000 / (585 x 3302), about 10.48 fps and about 170.2 MB a
    // second.
    const float resultingFps = static_cast<float>(clock) * 1000.0f /
                               (static_cast<float>(length) * static_cast<float>(loggedLines));
    const float rate = static_cast<float>(DeliveredRows()) *
                       static_cast<float>(DeliveredColumns()) *
                       static_cast<float>(this->output16Bit ? 2 : 1) * resultingFps / 1000000.0f;
    DebugPrintf("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f 1H:%dp value:%d pkg:%d \n", clock,
                static_cast<double>(resultingFps), static_cast<double>(rate), 0, clamped,
                static_cast<int32_t>(length));
    // The exposure registers depend on the line length, so they are computed again.
    SetExp(this->exposureUs, this->autoExposure);
    CalcMaxFPS();
    return true;
}

template <const Ver071Row& R>
void Ver071Family<R>::CalcMaxFPS() {
    // Only exposures under 100,000 us are reported; a zero line length, which would divide by
    // zero, leaves the last report as it was.
    if (this->exposureUs >= kReportBelowUs || this->lineLength == 0) {
        return;
    }
    const int32_t clock = this->cmosClock;
    const float fps = static_cast<float>(clock) * 1000.0f /
                      (static_cast<float>(SensorRows() + R.frameExtraLines) *
                       static_cast<float>(this->lineLength.load()));
    const float rate = static_cast<float>(DeliveredColumns()) *
                       static_cast<float>(DeliveredRows()) *
                       static_cast<float>(this->output16Bit ? 2 : 1) * fps / 1000.0f / 1000.0f;
    // Both callers hold the control lock, which MaxFps and DataRateMBs take to read these.
    this->maxFps_ = fps;
    this->dataRateMBs_ = rate;
    DebugPrintf("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f pkg:%d \n", clock,
                static_cast<double>(rate), static_cast<double>(fps),
                static_cast<int32_t>(this->lineLength.load()));
}

template <const Ver071Row& R>
bool Ver071Family<R>::SetExp(uint64_t us, bool autoExp) {
    auto lock = this->LockControls();
    CCameraFX3& fx3 = this->fx3;
    this->autoExposure = autoExp;
    const SensorExposure exposure = ClampSensorExposure(us, R.info.limits, ver071::kLongFromUs);
    us = exposure.us;
    this->exposureUs = us;
    // SwitchLongExposureMode moves the stream between the camera's run value and the long run
    // value, as the clamped exposure's long flag says.
    SwitchLongExposureMode(*this, exposure.longMode,
                           static_cast<uint8_t>(this->fpgaReg0Base.load()), ver071::kStreamRunLong);

    const int32_t frameLines = SensorRows() + R.frameExtraLines;
    // At a line length of 585 and 20250 kHz, a line lasts about 28.89 us, so 3302 frame lines give
    // a frame of 3301 x 28.89, about 95,362 us.
    const float lineUs = static_cast<float>(this->lineLength.load()) * 1000.0f /
                         static_cast<float>(this->cmosClock.load());
    const auto frameTime = static_cast<int32_t>(static_cast<float>(frameLines - 1) * lineUs);
    this->frameTimeUs = frameTime;
    CalcMaxFPS();
    const auto lines = static_cast<int64_t>(static_cast<float>(us) / lineUs);
    int64_t vmax = frameLines;
    // A 10,000 us exposure is 346 lines: VMAX stays 3302 and SHS is 2956. Under one line, SHS is
    // frameLines - 1. An exposure longer than the frame, such as 200,000 us, sets VMAX to 6923
    // lines and SHS to 1.
    int64_t shs = lines == 0 ? frameLines - 1 : frameLines - lines;
    if (us > static_cast<uint64_t>(std::max(frameTime, 0))) {
        vmax = lines;
        shs = 1;
    }
    vmax = std::min<int64_t>(vmax, kMaxFrameLines);
    // exposureReg keeps VMAX - SHS, which is 346 and 6922 in those cases; VMAX is capped at 24
    // bits and written in three bytes, SHS in two.
    this->exposureReg = static_cast<int32_t>(vmax - shs);
    DebugPrintf("SetExp", "VMAX:0x%x SSH1:0X%x mode:%d timeus:%llu\n", static_cast<uint32_t>(vmax),
                static_cast<uint32_t>(shs), this->longExpMode ? 1 : 0,
                static_cast<unsigned long long>(us));
    fx3.WriteFPGAReg(kFpgaHold, 1);
    WriteFpgaWide(fx3, kFpgaFrameLines, static_cast<uint32_t>(vmax), 3);
    fx3.WriteFPGAReg(kFpgaHold, 0);
    WriteSensorWide(fx3, kShutter, static_cast<uint32_t>(shs), 2);
    return true;
}

template <const Ver071Row& R>
bool Ver071Family<R>::SetGain(int32_t value, bool autoGain) {
    auto lock = this->LockControls();
    const ZlkControlLimits& l = R.info.limits;
    this->autoGain = autoGain;
    value = std::clamp(value, l.gainMin, l.gainMax);
    this->gain = value;
    const Ver071GainRegisters& g = R.gain;
    const int32_t limit = IsHardwareBin() ? g.analogLimitHardwareBin3 : g.analogLimit;
    const float redDb = whiteBalanceDb(this->wbRed);
    const float blueDb = whiteBalanceDb(this->wbBlue);
    int32_t analog = value;
    int32_t digital = kUnityDigital;
    // Above the analog limit, the rest becomes digital gain at 200 tenths of a dB a decade, times
    // 4. A gain of 600 over a limit of 240 gives 4 x 10^1.8, about 252, and 300 gives 7; the
    // result is capped at 255.
    if (value > limit) {
        analog = limit;
        const float factor = std::pow(10.0f, static_cast<float>(value - limit) / 200.0f);
        digital =
            std::min(static_cast<int32_t>(factor * static_cast<float>(kUnityDigital)), kMaxDigital);
    }
    const auto analogDb = static_cast<float>(analog);
    const int32_t green = gainCode(analogDb);
    // Red and blue add their balance, in tenths of a dB, to the analog gain; green has none.
    const int32_t red = gainCode(redDb * 10.0f + analogDb);
    const int32_t blue = gainCode(blueDb * 10.0f + analogDb);

    CCameraFX3& fx3 = this->fx3;
    fx3.WriteFPGAReg(kFpgaDigitalGain, static_cast<uint16_t>(digital));
    WriteSensorWide(fx3, g.blue, static_cast<uint32_t>(blue), 2);
    if (g.redAsNibbles) {
        // The low four bits of red go to the top of the first register and the rest to the next:
        // 3685 (0xE65) writes 0x50, then 0xE6.
        fx3.WriteSensorReg(g.red, static_cast<uint8_t>((red & 0xF) << 4));
        fx3.WriteSensorReg(static_cast<uint16_t>(g.red + 1), static_cast<uint8_t>(red >> 4));
    } else {
        WriteSensorWide(fx3, g.red, static_cast<uint32_t>(red), 2);
    }
    WriteSensorWide(fx3, g.green, static_cast<uint32_t>(green), 2);
    WriteSensorWide(fx3, g.greenCopy, static_cast<uint32_t>(green), 2);
    DebugPrintf("SetGain", "Gain digital:%d R:%3.2f B:%3.2f G:%d R:%d B:%d\n", digital,
                static_cast<double>(redDb), static_cast<double>(blueDb), green, red, blue);
    return true;
}

template <const Ver071Row& R>
bool Ver071Family<R>::SetBrightness(int32_t offset) {
    return ApplyBlackLevel(*this, R.blackHigh, R.blackLow, offset);
}

template <const Ver071Row& R>
void Ver071Family<R>::SetWB(int32_t red, int32_t blue, bool autoWb) {
    auto lock = this->LockControls();
    const ZlkControlLimits& l = R.info.limits;
    this->autoWhiteBalance = autoWb;
    // Both balances share one range; SetGain puts them into the red and blue codes.
    this->wbRed = std::clamp(red, l.wbMin, l.wbMax);
    this->wbBlue = std::clamp(blue, l.wbMin, l.wbMax);
    SetGain(this->gain, this->autoGain);
}

template <const Ver071Row& R>
bool Ver071Family<R>::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    return this->OutputFrame(buffer, length, waitMs);
}

template <const Ver071Row& R>
float Ver071Family<R>::GetTemperature() {
    const float celsius = this->ReadThermistorTemp();
    // The reading is also kept in sensorTemp.
    this->sensorTemp = celsius;
    return celsius;
}

// There is one instantiation per row; a row added to the family needs its own line here.
template class Ver071Family<kVer071OR>;
template class Ver071Family<kZod128IZ>;
template class Ver071Family<kVar094AD>;
