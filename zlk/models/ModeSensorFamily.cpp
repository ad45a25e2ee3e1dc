/*
 * Implements one camera family for several sensor models, each fixed at compile time by a base
 * class and a ModeSensorRow of registers, clocks, limits and timing rules. A format change runs
 * SetBitDepth, Cam_SetResolution, SelectCMOSClk, SetFPSPerc and SetExp in that order, and each
 * step reads state the one before it stored. SetCMOSClk stores cmosClock and minLineLength_.
 * SetFPSPerc derives lineLength from the clock and the bandwidth percentage. SetExp turns
 * microseconds into frame lines and a shutter line count from lineLength. Only the row and base
 * pairs instantiated at the end of the file can be used.
 */
#include "zlk/models/ModeSensorFamily.h"
#include "zlk/models/FormatChange.h"

#include <algorithm>
#include <functional>

#include "zlk/DebugPrint.h"
#include "zlk/models/Ruv224Row.h"
#include "zlk/models/SensorSetUp.h"
#include "zlk/models/Vav290Row.h"

namespace mode_sensor {
namespace {

// Sensor registers.
constexpr uint16_t kHold = 0x3001;
constexpr uint16_t kEnable = 0x3002;
constexpr uint16_t kBitDepth = 0x3005;
constexpr uint16_t kBinning = 0x3006;
constexpr uint16_t kMode = 0x3009;
constexpr uint16_t kOffsetLow = 0x300A;
constexpr uint16_t kOffsetHigh = 0x300B;
constexpr uint16_t kGain = 0x3014;
constexpr uint16_t kShutter = 0x3020;

// FPGA registers.
constexpr uint16_t kFpgaHold = 1;
constexpr uint16_t kFpgaFormat = 2;
constexpr uint16_t kFpgaWidth = 4;
constexpr uint16_t kFpgaBinning = 6;
constexpr uint16_t kFpgaHeight = 8;
constexpr uint16_t kFpgaMode = 10;
constexpr uint16_t kFpgaFrameLines = 16;
constexpr uint16_t kFpgaLineLength = 19;
// Bit 0: long-exposure mode. The cooled base keeps its fan and heater bits in
// the same register, so only this bit is changed.
constexpr uint16_t kFpgaLongMode = 25;
constexpr uint8_t kLongModeBit = 0x01;

constexpr uint8_t kGainBitValue = 0x10;
// This is passed to ClampSensorExposure as the exposure from which long-exposure mode is chosen.
constexpr uint64_t kLongExposureFromUs = 1000000;
// This is the largest frame-line count, and it matches the 3-byte FPGA write of the frame lines in
// SetExp.
constexpr uint32_t kMaxFrameLines = 0xFFFFFF;
// Lines of a frame beyond the window's rows.
constexpr int32_t kBlankLines = 17;

}  // namespace
}  // namespace mode_sensor

namespace ms = mode_sensor;

// The base is constructed with the row's initial minimum line length, so SetFPSPerc has a floor
// before the first clock is chosen. The stored white balance is pushed afterwards, and SetWB does
// nothing on mono rows.
template <class Base, const ModeSensorRow& Row>
ModeSensorFamily<Base, Row>::ModeSensorFamily()
    : SensorLineState<Base, int32_t>(Row.info, Row.traits.output, Row.clocks.initialMinLineLength) {
    StartSensorCamera(*this, Row.logTag,
                      {.cmosClock = Row.clockKHz,
                       .bandwidthPercent = Row.bandwidthPercent,
                       .autoBandwidth = true,
                       .bandwidthUsb3 = Row.bandwidthUsb3,
                       .lineLength = Row.lineLength,
                       .autoGainMax = Row.autoGainMax});
    SetWB(this->wbRed, this->wbBlue, this->autoWhiteBalance);
}

template <class Base, const ModeSensorRow& Row>
ModeSensorFamily<Base, Row>::~ModeSensorFamily() {
    EndSensorCamera(*this, Row.destructorTag);
}

template <class Base, const ModeSensorRow& Row>
int32_t ModeSensorFamily<Base, Row>::Rows() const {
    // With hardware binning, height already counts binned rows. Otherwise the sensor reads bin *
    // height rows and binning happens later. For example, bin 2 and height 540 without hardware
    // binning gives 1080.
    return this->hardwareBin ? this->height.load() : this->bin * this->height;
}

template <class Base, const ModeSensorRow& Row>
int32_t ModeSensorFamily<Base, Row>::Columns() const {
    return this->hardwareBin ? this->width.load() : this->bin * this->width;
}

template <class Base, const ModeSensorRow& Row>
uint8_t ModeSensorFamily<Base, Row>::GainBit() const {
    return this->gain > ms::kGainBitAbove ? ms::kGainBitValue : 0;
}

template <class Base, const ModeSensorRow& Row>
bool ModeSensorFamily<Base, Row>::InitCamera() {
    if (!this->PrepareInit()) {
        return false;
    }
    // The capture routine registered here is RunRowCapture specialised on this row.
    BeginSensorInit(*this, &RunRowCapture<Row>);

    CCameraFX3& fx3 = this->fx3;
    // The row's table is written first, then the afterTable entries. Only the low byte of each
    // afterTable value is written.
    WriteSensorTable(fx3, Row.initTable, Row.tableWaitEntry);
    for (const SensorRegisterEntry& e : Row.afterTable) {
        fx3.WriteSensorReg(e.reg, static_cast<uint8_t>(e.value));
    }
    // The cooled base starts its cooler in the init hook.
    return FinishSensorInit(
        *this, {.enable = ms::kEnable, .start = Row.startRegister},
        {.usb3 = Row.autoBandwidthUsb3, .usb2 = Row.autoBandwidthUsb2},
        [this] { this->InitCameraHook(); }, [this] { SelectCMOSClk(); });
}

template <class Base, const ModeSensorRow& Row>
bool ModeSensorFamily<Base, Row>::SetCMOSClk(int32_t kHz) {
    if (!this->fx3.connected) {
        return false;
    }
    auto lock = this->LockControls();
    DebugPrintf("SetCMOSClk", "set clk %d M!\n", kHz);
    const ModeSensorClocks& clocks = Row.clocks;
    const ModeSensorClock* chosen = nullptr;
    if (kHz == clocks.highSpeed.kHz) {
        chosen = &clocks.highSpeed;
    } else if (kHz == clocks.normal.kHz) {
        chosen = &clocks.normal;
    } else if (kHz == clocks.binned.kHz && HardwareBin2()) {
        chosen = &clocks.binned;
    }
    const uint8_t mode = chosen ? chosen->modeValue : clocks.otherMode;
    this->fx3.WriteSensorReg(ms::kMode, clocks.gainBit ? mode | GainBit() : mode);
    this->minLineLength_ = chosen ? chosen->minLineLength : clocks.otherMinLineLength;
    this->cmosClock = kHz;
    return true;
}

template <class Base, const ModeSensorRow& Row>
void ModeSensorFamily<Base, Row>::SelectCMOSClk() {
    const ModeSensorClocks& clocks = Row.clocks;
    // The binned clock takes precedence, and the high-speed clock is chosen only for 8-bit output.
    // Otherwise the normal clock is used.
    const ModeSensorClock& c = HardwareBin2()                          ? clocks.binned
                               : this->highSpeed && !this->output16Bit ? clocks.highSpeed
                                                                       : clocks.normal;
    SetCMOSClk(c.kHz);
}

template <class Base, const ModeSensorRow& Row>
bool ModeSensorFamily<Base, Row>::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    // A running capture reads frames of the size it started with: it is
    // stopped around the change and started again.
    return ChangeFormat(
        *this, [&] { return WindowFits(*this, w, h, b, type); },
        [&] {
            auto lock = this->LockControls();
            if (!AcceptCentredWindow(*this, w, h, b, type)) {
                return false;
            }
            // Only the wide32 and raw16 output types select 16-bit readout.
            SetBitDepth(type == kOutputWide32 || type == kOutputRaw16);
            Cam_SetResolution();
            SelectCMOSClk();
            SetFPSPerc(this->bandwidthPercent, this->autoBandwidth);
            SetExp(this->exposureUs, this->autoExposure);
            return true;
        });
}

template <class Base, const ModeSensorRow& Row>
void ModeSensorFamily<Base, Row>::SetBitDepth(bool sixteenBit) {
    auto lock = this->LockControls();
    this->output16Bit = sixteenBit;
    const ModeSensorReadout& r = Row.readout;
    CCameraFX3& fx3 = this->fx3;
    // The 8-bit conversion path requires high-speed mode, 8-bit output and no hardware bin 2.
    // Every other case takes the 12-bit path, where the bit-depth register is 0 while binned and 1
    // otherwise.
    if (this->highSpeed && !sixteenBit && !HardwareBin2()) {
        fx3.WriteSensorReg(r.conversionRegister, r.conversion8Bit);
        fx3.WriteSensorReg(ms::kBitDepth, 0);
        fx3.WriteFPGAReg(ms::kFpgaMode, 0);
        for (size_t i = 0; i < r.highSpeedExtraCount; ++i) {
            fx3.WriteSensorReg(r.highSpeedExtra[i].reg,
                               static_cast<uint8_t>(r.highSpeedExtra[i].value));
        }
    } else {
        fx3.WriteSensorReg(r.conversionRegister, r.conversion12Bit);
        fx3.WriteSensorReg(ms::kBitDepth, HardwareBin2() ? 0 : 1);
        // The FPGA mode is 0x11 for 16-bit output and 1 for 12-bit data packed to 8 bits.
        fx3.WriteFPGAReg(ms::kFpgaMode, sixteenBit ? 0x11 : 1);
        for (size_t i = 0; i < r.twelveBitExtraCount; ++i) {
            fx3.WriteSensorReg(r.twelveBitExtra[i].reg,
                               static_cast<uint8_t>(r.twelveBitExtra[i].value));
        }
    }
    this->usb2Host_ = !this->usb3Host;
}

template <class Base, const ModeSensorRow& Row>
void ModeSensorFamily<Base, Row>::Cam_SetResolution() {
    auto lock = this->LockControls();
    const ModeSensorWindow& w = Row.window;
    const int32_t b = this->bin;
    const bool binned = HardwareBin2();
    DebugPrintf("Cam_SetResolution", "SetResolution!\n");
    CCameraFX3& fx3 = this->fx3;
    // The FPGA hold brackets the window writes. The sensor receives the window in unbinned pixels
    // (bin * width), while the FPGA receives the rows and columns it will be sent. With hardware
    // bin 2 and width 960, the sensor gets 1920 and the FPGA gets 960.
    fx3.WriteFPGAReg(ms::kFpgaHold, 1);
    fx3.WriteSensorReg(ms::kBinning, binned ? 0x22 : 0);
    fx3.WriteFPGAReg(ms::kFpgaFormat, binned ? w.fpgaFormatBinned : w.fpgaFormat);
    fx3.WriteFPGAReg(ms::kFpgaBinning, binned ? w.fpgaBinningBinned : w.fpgaBinning);
    WriteSensorWide(this->fx3, w.width, static_cast<uint32_t>(b * this->width), 2);
    WriteSensorWide(this->fx3, w.height, static_cast<uint32_t>(b * this->height), 2);
    WriteFpgaWide(this->fx3, ms::kFpgaHeight, static_cast<uint32_t>(Rows()), 2);
    WriteFpgaWide(this->fx3, ms::kFpgaWidth, static_cast<uint32_t>(Columns()), 2);
    fx3.WriteFPGAReg(ms::kFpgaHold, 0);
}

template <class Base, const ModeSensorRow& Row>
bool ModeSensorFamily<Base, Row>::SetStartPos(int32_t x, int32_t y) {
    auto lock = this->LockControls();
    PlaceWindowStart(*this, x, y);
    // The sensor hold register brackets the start writes made by WriteWindowStart.
    WriteWindowStart(this->fx3, ms::kHold, Row.window.startX, Row.window.startY, x, y);
    return true;
}

template <class Base, const ModeSensorRow& Row>
bool ModeSensorFamily<Base, Row>::SetExp(uint64_t us, bool autoExp) {
    auto lock = this->LockControls();
    const int32_t rows = Rows();
    this->autoExposure = autoExp;
    const SensorExposure taken = ClampSensorExposure(us, Row.info.limits, ms::kLongExposureFromUs);
    us = taken.us;
    this->exposureUs = us;
    CCameraFX3& fx3 = this->fx3;
    const Usb3CaptureTraits& capture = Row.traits.capture;
    std::function<void(bool)> markMode;
    // Rows without a long-mode register pass an empty function, so that FPGA register is left
    // alone.
    if (Row.timing.longModeRegister) {
        markMode = [&fx3](bool on) {
            fx3.UpdateFPGARegBits(ms::kFpgaLongMode, ms::kLongModeBit, on ? ms::kLongModeBit : 0);
        };
    }
    SwitchLongExposureMode(
        *this, taken.longMode, capture.streamStart, capture.streamStartLong,
        [this] { SelectCMOSClk(); }, markMode);

    const float lineUs =
        static_cast<float>(this->lineLength.load()) * 1000.0f / static_cast<float>(this->cmosClock);
    const auto frameTime =
        static_cast<int32_t>(static_cast<float>(rows + ms::kBlankLines) * lineUs);
    if (Row.timing.storesFrameTime) {
        this->frameTimeUs = frameTime;
    }
    const auto lines = static_cast<int64_t>(static_cast<float>(us) / lineUs);
    int64_t vmax = 0;
    int64_t shs = 0;
    // The max with 0 keeps a negative frame time from wrapping to a large unsigned value.
    if (us > static_cast<uint64_t>(std::max(frameTime, 0))) {
        vmax = lines + 1;
        shs = Row.timing.shsLong;
    } else {
        vmax = rows + ms::kBlankLines + 1;
        shs = std::clamp<int64_t>(rows + ms::kBlankLines - lines, Row.timing.shsMin,
                                  rows + ms::kBlankLines - 1);
    }
    // The cap also bounds the exposure register value computed on the next line.
    vmax = std::min<int64_t>(vmax, ms::kMaxFrameLines);
    this->exposureReg = static_cast<int32_t>(vmax - shs - 2);
    DebugPrintf("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d mode:%d timeus:%llu\n",
                static_cast<uint32_t>(vmax), static_cast<uint32_t>(shs),
                static_cast<double>(lineUs), frameTime, this->longExpMode ? 1 : 0,
                static_cast<unsigned long long>(us));

    // The sensor hold is set first and cleared last, so the new frame lines and shutter take
    // effect together. The result is that of the final write.
    fx3.WriteSensorReg(ms::kHold, 1);
    fx3.WriteFPGAReg(ms::kFpgaHold, 1);
    WriteFpgaWide(this->fx3, ms::kFpgaFrameLines, static_cast<uint32_t>(vmax), 3);
    fx3.WriteFPGAReg(ms::kFpgaHold, 0);
    WriteSensorWide(fx3, ms::kShutter, static_cast<uint32_t>(shs), 3);
    return fx3.WriteSensorReg(ms::kHold, 0);
}

template <class Base, const ModeSensorRow& Row>
bool ModeSensorFamily<Base, Row>::SetFPSPerc(int32_t percent, bool autoFps) {
    auto lock = this->LockControls();
    const int32_t clock = this->cmosClock;
    if (clock < Row.clocks.binned.kHz) {
        return false;
    }
    const ZlkControlLimits& l = Row.info.limits;
    int32_t used = std::clamp(percent, l.bandwidthMin, l.bandwidthMax);
    if (autoFps && !this->autoBandwidth) {
        used = this->usb3Host ? Row.autoBandwidthUsb3 : Row.autoBandwidthUsb2;
    }
    this->bandwidthPercent = used;
    this->autoBandwidth = autoFps;

    const int32_t rows = Rows();
    const int32_t columns = Columns();
    const auto fps = static_cast<float>((this->usb2Host_ ? Row.rateUsb2 : Row.rateUsb3) * used *
                                        10.0 / BytesPerSample() / rows / columns);
    const double perLineUs = 1000000.0 / static_cast<double>(fps) / (rows + ms::kBlankLines + 1);
    auto length = static_cast<int64_t>(clock * perLineUs / 1000.0);
    length = std::clamp<int64_t>(length, this->minLineLength_, 0xFFFF);
    this->lineLength = static_cast<uint16_t>(length);

    this->fx3.WriteFPGAReg(ms::kFpgaHold, 1);
    WriteFpgaWide(this->fx3, ms::kFpgaLineLength, static_cast<uint32_t>(length), 2);
    this->fx3.WriteFPGAReg(ms::kFpgaHold, 0);
    DebugPrintf("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f 1H:%dp value:%d pkg:%d \n", clock,
                static_cast<double>(fps),
                static_cast<double>(rows) * columns * BytesPerSample() * static_cast<double>(fps) /
                    1000000.0,
                0, used, static_cast<int32_t>(length));
    // The exposure is recomputed because its line counts depend on the line length just written.
    SetExp(this->exposureUs, this->autoExposure);
    const float lineUs = static_cast<float>(length) * 1000.0f / static_cast<float>(clock);
    CalcMaxFPS(static_cast<int32_t>(static_cast<float>(rows + ms::kBlankLines) * lineUs));
    return true;
}

template <class Base, const ModeSensorRow& Row>
void ModeSensorFamily<Base, Row>::CalcMaxFPS(int32_t frameTimeUs) {
    // The rate is only computed and logged, and only for exposures up to the row's calcFpsUpToUs.
    // From the line length, 74250 * 1000 / (1098 * 1127) gives about 60 fps. Without
    // calcFpsFromLine, a frame time of zero or less logs nothing.
    if (this->exposureUs > Row.timing.calcFpsUpToUs) {
        return;
    }
    const int32_t rows = Rows();
    double fps = 0;
    if (Row.timing.calcFpsFromLine) {
        fps = static_cast<float>(
            this->cmosClock * 1000.0 /
            ((rows + ms::kBlankLines + 1) * static_cast<double>(this->lineLength.load())));
    } else if (frameTimeUs > 0) {
        fps = 1000000.0 / frameTimeUs;
    } else {
        return;
    }
    const double rate = static_cast<double>(rows) * Columns() * fps / 1000000.0;
    DebugPrintf("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f pkg:%d \n",
                this->cmosClock.load(), rate, fps, static_cast<int32_t>(this->lineLength.load()));
}

template <class Base, const ModeSensorRow& Row>
bool ModeSensorFamily<Base, Row>::SetGain(int32_t value, bool autoGain) {
    auto lock = this->LockControls();
    const ZlkControlLimits& l = Row.info.limits;
    value = std::clamp(value, l.gainMin, l.gainMax);
    CCameraFX3& fx3 = this->fx3;
    // The gain bit shares the mode register with the clock-speed bits: a mode
    // that cannot be read is not guessed, and nothing is written.
    uint8_t mode = 0;
    if (Row.gainRule != ModeSensorGain::plain && !fx3.ReadSensorReg(ms::kMode, &mode)) {
        DebugPrintf("SetGain", "read mode error, gain %d not set\n", value);
        return false;
    }
    this->autoGain = autoGain;
    this->gain = value;
    fx3.WriteSensorReg(ms::kHold, 1);
    if constexpr (Row.gainRule == ModeSensorGain::plain) {
        WriteSensorWide(fx3, ms::kGain, static_cast<uint32_t>(value), 2);
    } else {
        const bool stepped = value > ms::kGainBitAbove;
        fx3.WriteSensorReg(ms::kMode, stepped ? mode | ms::kGainBitValue : mode & 0x0F);
        const auto rest = static_cast<uint32_t>(stepped ? value - ms::kGainBitAbove : value);
        if constexpr (Row.gainRule == ModeSensorGain::bitAndThirds) {
            fx3.WriteSensorReg(ms::kGain, static_cast<uint8_t>(rest / 3));
        } else {
            WriteSensorWide(fx3, ms::kGain, rest, 2);
        }
    }
    fx3.WriteSensorReg(ms::kHold, 0);
    return true;
}

template <class Base, const ModeSensorRow& Row>
bool ModeSensorFamily<Base, Row>::SetBrightness(int32_t offset) {
    return ApplyBlackLevel(*this, ms::kOffsetHigh, ms::kOffsetLow, offset);
}

template <class Base, const ModeSensorRow& Row>
void ModeSensorFamily<Base, Row>::SetWB(int32_t red, int32_t blue, bool autoWb) {
    // Mono rows ignore the white-balance arguments.
    if constexpr (!Row.info.capabilities.colour) {
        static_cast<void>(red);
        static_cast<void>(blue);
        static_cast<void>(autoWb);
    } else {
        ApplyFpgaWhiteBalance(*this, red, blue, autoWb);
    }
}

template <class Base, const ModeSensorRow& Row>
bool ModeSensorFamily<Base, Row>::SetHighSpeedMode(bool on) {
    auto lock = this->LockControls();
    this->highSpeed = on;
    if (HardwareBin2()) {
        return true;
    }
    SetBitDepth(this->output16Bit);
    SelectCMOSClk();
    SetFPSPerc(this->bandwidthPercent, this->autoBandwidth);
    SetExp(this->exposureUs, this->autoExposure);
    SetBrightness(this->brightness);
    return true;
}

template <class Base, const ModeSensorRow& Row>
bool ModeSensorFamily<Base, Row>::SetHardwareBin(bool on) {
    // At bin 1 there is no binned window to rebuild, so only the flag is stored.
    if (this->bin == 1) {
        this->hardwareBin = on;
        return true;
    }
    return ReconfigureHardwareBin(*this, on);
}

template <class Base, const ModeSensorRow& Row>
bool ModeSensorFamily<Base, Row>::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    return this->OutputFrame(buffer, length, waitMs);
}

template <class Base, const ModeSensorRow& Row>
float ModeSensorFamily<Base, Row>::GetTemperature() {
    return ReadSensorTemperature(*this);
}

// The member definitions live in this file, so only these base and row pairs exist.
template class ModeSensorFamily<CCameraBase, kRuv224EV>;
template class ModeSensorFamily<CCameraCool, kRuv224EVCool>;
template class ModeSensorFamily<CCameraBase, kRuv226UV>;
template class ModeSensorFamily<CCameraBase, kZor290IR>;
template class ModeSensorFamily<CCameraBase, kVav290MM>;
template class ModeSensorFamily<CCameraCool, kZor290IRCool>;
template class ModeSensorFamily<CCameraCool, kVav290MMCool>;
