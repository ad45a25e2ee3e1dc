/*
 * Drives the two cameras of this family, one on the plain base and one on the cooled base, through
 * one template whose row supplies limits, tags and capture traits. The constructor loads the
 * defaults and the white balance. InitCamera writes the sensor table and a few fixed registers,
 * then hands the rest to FinishSensorInit. A resolution change runs bit depth, window, clock
 * choice, bandwidth and exposure in that order, because SetFPSPerc derives the line length from
 * the window's rows and SetExp derives the frame length from that line length. lineLength,
 * frameTimeUs and exposureUs are written with the control lock held.
 */
#include "zlk/models/Camera185.h"

#include <algorithm>

#include "zlk/DebugPrint.h"
#include "zlk/models/FormatChange.h"
#include "zlk/models/Rur185InitTable.h"
#include "zlk/models/SensorSetUp.h"

namespace family185 {

// Sensor registers.
constexpr uint16_t kHold = 0x3001;
constexpr uint16_t kGain = 0x3014;
constexpr uint16_t kShutter = 0x3020;

// FPGA registers.
constexpr uint16_t kFpgaHold = 1;
constexpr uint16_t kFpgaMode = 10;
constexpr uint16_t kFpgaFrameLines = 16;
constexpr uint16_t kFpgaLineLength = 19;

constexpr uint64_t kLongExposureFromUs = 1000000;
constexpr uint32_t kMaxFrameLines = 0xFFFFFF;
constexpr uint64_t kCalcFpsBelowUs = 500000;
// Lines of a frame beyond the window's rows.
constexpr int32_t kBlankLines = 20;

}  // namespace family185

template <class Base, const Rur185Row& Row>
Rur185Family<Base, Row>::Rur185Family()
    : Rur185Sensor<Base>(Row.info, Row.traits.output, rur185::kClocks) {
    StartSensorCamera(*this, Row.logTag,
                      {.cmosClock = rur185::kClockKHz,
                       .bandwidthPercent = rur185::kBandwidthPercent,
                       .autoBandwidth = true,
                       .bandwidthUsb3 = rur185::kBandwidthPercent,
                       .lineLength = rur185::kLineLength,
                       .autoGainMax = rur185::kAutoGainMax});
    // Pushes the stored white balance to the FPGA as soon as the object exists, with whatever
    // automatic flag was loaded.
    SetWB(this->wbRed, this->wbBlue, this->autoWhiteBalance);
    // The sensor's 2 x 2 binning shifts the Bayer phases of the first two pairs.
    this->binPhaseTable[2][0] = {-4, 0};
    this->binPhaseTable[2][1] = {-4, 0};
}

template <class Base, const Rur185Row& Row>
Rur185Family<Base, Row>::~Rur185Family() {
    EndSensorCamera(*this, Row.destructorTag);
}

template <class Base, const Rur185Row& Row>
bool Rur185Family<Base, Row>::InitCamera() {
    if (!this->PrepareInit()) {
        return false;
    }
    BeginSensorInit(*this, &RunRowCapture<Row>);

    CCameraFX3& fx3 = this->fx3;
    WriteSensorTable(fx3, kRur185InitTable, kRur185WaitEntry);
    // These fixed writes follow the table, so any register the table also sets ends up with the
    // value written here.
    fx3.WriteSensorReg(0x305E, 0x20);
    fx3.WriteSensorReg(0x3063, 0x74);
    fx3.WriteSensorReg(0x3044, 0xE1);
    fx3.WriteSensorReg(0x3005, 1);
    fx3.WriteSensorReg(0x3036, 0x0C);
    fx3.WriteSensorReg(0x3007, 0x40);
    // The cooled base starts its cooler in the init hook.
    return FinishSensorInit(
        *this, {.enable = 0x3002, .start = 0x3049},
        {.usb3 = rur185::kBandwidthPercent, .usb2 = rur185::kBandwidthPercent},
        [this] { this->InitCameraHook(); }, [this] { this->SelectCMOSClk(); });
}

template <class Base, const Rur185Row& Row>
bool Rur185Family<Base, Row>::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    // A running capture reads frames of the size it started with: it is
    // stopped around the change and started again.
    return ChangeFormat(
        *this, [&] { return WindowFits(*this, w, h, b, type); },
        [&] {
            auto lock = this->LockControls();
            if (!AcceptCentredWindow(*this, w, h, b, type)) {
                return false;
            }
            // 16-bit output is chosen only for the wide and raw-16 image types; every other type
            // gets 8-bit samples.
            SetBitDepth(type == kOutputWide32 || type == kOutputRaw16);
            Cam_SetResolution();
            // The clock is picked before SetFPSPerc, which reads cmosClock to turn the bandwidth
            // into a line length.
            this->SelectCMOSClk();
            SetFPSPerc(this->bandwidthPercent, this->autoBandwidth);
            // SetFPSPerc already reprograms the exposure when it succeeds. This call still covers
            // a refused bandwidth, so VMAX and the shutter line match the new row count either
            // way.
            SetExp(this->exposureUs, this->autoExposure);
            return true;
        });
}

template <class Base, const Rur185Row& Row>
void Rur185Family<Base, Row>::SetBitDepth(bool sixteenBit) {
    auto lock = this->LockControls();
    const bool twelveBit = this->WriteConversion(sixteenBit);
    // FPGA mode is 0 when WriteConversion reports no 12-bit conversion; otherwise it is 0x11 for
    // 16-bit output and 1 for 8-bit output.
    this->fx3.WriteFPGAReg(family185::kFpgaMode, !twelveBit ? 0 : sixteenBit ? 0x11 : 1);
}

template <class Base, const Rur185Row& Row>
void Rur185Family<Base, Row>::Cam_SetResolution() {
    auto lock = this->LockControls();
    this->ProgramWindow(true, 0);
}

template <class Base, const Rur185Row& Row>
bool Rur185Family<Base, Row>::SetExp(uint64_t us, bool autoExp) {
    auto lock = this->LockControls();
    const int32_t rows = this->Rows();
    this->autoExposure = autoExp;
    const SensorExposure taken =
        ClampSensorExposure(us, Row.info.limits, family185::kLongExposureFromUs);
    us = taken.us;
    this->exposureUs = us;
    SwitchLongExposureMode(*this, taken.longMode, Row.traits.capture.streamStart,
                           Row.traits.capture.streamStartLong, [this] { this->SelectCMOSClk(); });

    // Line time in us comes from the line length in clock cycles and the clock in kHz. A length of
    // 1100 at 74250 kHz gives 14.81 us, so 1080 rows plus 20 make a 16296 us frame.
    const float lineUs =
        static_cast<float>(this->lineLength.load()) * 1000.0f / static_cast<float>(this->cmosClock);
    const auto frameTime =
        static_cast<int32_t>(static_cast<float>(rows + family185::kBlankLines) * lineUs);
    this->frameTimeUs = frameTime;
    const auto lines = static_cast<int64_t>(static_cast<float>(us) / lineUs);
    int64_t vmax = 0;
    int64_t shutter = 0;
    // With that line, 5000 us is 337 lines, shorter than the frame, so VMAX = 1101 and the shutter
    // line is 1100 - 337 = 763, which starts the exposure late. 30100 us is 2031 lines, longer
    // than the frame, so VMAX = 2032 and the shutter line stays 0.
    if (us > static_cast<uint64_t>(std::max(frameTime, 0))) {
        vmax = lines + 1;
    } else {
        vmax = rows + family185::kBlankLines + 1;
        // An exposure under one line gives lines = 0; the min keeps the shutter line on the
        // frame's last line instead of one past it.
        shutter = std::min<int64_t>(rows + family185::kBlankLines - lines,
                                    rows + family185::kBlankLines - 1);
    }
    // VMAX is written as three bytes, so it is capped at 24 bits.
    vmax = std::min<int64_t>(vmax, family185::kMaxFrameLines);
    DebugPrintf("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d mode:%d timeus:%llu\n",
                static_cast<uint32_t>(vmax), static_cast<uint32_t>(shutter),
                static_cast<double>(lineUs), frameTime, this->longExpMode ? 1 : 0,
                static_cast<unsigned long long>(us));
    // Exposure in lines, kept for other code: 1101 - 763 - 2 = 336 in the short case above.
    this->exposureReg = static_cast<int32_t>(vmax - shutter - 2);

    CCameraFX3& fx3 = this->fx3;
    // Both holds are raised before either value changes, so VMAX and the shutter line are written
    // as one group on each side. The FPGA hold drops first and the sensor's last, and only that
    // last write's result is returned.
    fx3.WriteSensorReg(family185::kHold, 1);
    fx3.WriteFPGAReg(family185::kFpgaHold, 1);
    WriteFpgaWide(this->fx3, family185::kFpgaFrameLines, static_cast<uint32_t>(vmax), 3);
    fx3.WriteFPGAReg(family185::kFpgaHold, 0);
    WriteSensorWide(this->fx3, family185::kShutter, static_cast<uint32_t>(shutter), 3);
    return fx3.WriteSensorReg(family185::kHold, 0);
}

template <class Base, const Rur185Row& Row>
bool Rur185Family<Base, Row>::SetFPSPerc(int32_t percent, bool autoFps) {
    auto lock = this->LockControls();
    // When TakeBandwidth refuses the percentage, the line length and exposure stay as they were.
    const std::optional<int32_t> used = this->TakeBandwidth(percent, autoFps);
    if (!used) {
        return false;
    }
    const int32_t clock = this->cmosClock;
    const int32_t rows = this->Rows();
    const float fps = this->BandwidthFps(*used);
    // Line time that fits rows + 21 lines into one frame at the bandwidth's frame rate. For
    // example, 30 fps with 1080 rows gives 30.28 us, which at 74250 kHz is a line length of 2248
    // cycles.
    const float perLineUs =
        1000000.0f / fps / static_cast<float>(rows + family185::kBlankLines + 1);
    auto length = static_cast<int64_t>(static_cast<float>(clock) * perLineUs / 1000.0f);
    // The floor is the readout's shortest line; the ceiling is the largest value the two-byte
    // register holds.
    length = std::clamp<int64_t>(length, this->minLineLength_, 0xFFFF);
    this->lineLength = static_cast<uint16_t>(length);

    this->fx3.WriteFPGAReg(family185::kFpgaHold, 1);
    WriteFpgaWide(this->fx3, family185::kFpgaLineLength, static_cast<uint32_t>(length), 2);
    this->fx3.WriteFPGAReg(family185::kFpgaHold, 0);
    DebugPrintf("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f 1H:%dp value:%d pkg:%d \n", clock,
                static_cast<double>(fps),
                static_cast<double>(rows) * this->Columns() * this->BytesPerSample() *
                    static_cast<double>(fps) / 1000000.0,
                0, *used, static_cast<int32_t>(length));
    // The line time changed, so frame length, VMAX and the shutter line are worked out again.
    // CalcMaxFPS runs after this so it sees the new frameTimeUs.
    SetExp(this->exposureUs, this->autoExposure);
    CalcMaxFPS();
    return true;
}

template <class Base, const Rur185Row& Row>
void Rur185Family<Base, Row>::CalcMaxFPS() {
    const int32_t frameTime = this->frameTimeUs;
    // Only logs the rate and stores nothing. It stays silent from 0.5 s of exposure on and while
    // no frame time exists. A 16296 us frame logs 61.4 fps.
    if (this->exposureUs >= family185::kCalcFpsBelowUs || frameTime <= 0) {
        return;
    }
    const float fps = 1000000.0f / static_cast<float>(frameTime);
    const float rate =
        static_cast<float>(this->Rows()) * static_cast<float>(this->Columns()) * fps / 1000000.0f;
    DebugPrintf("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f pkg:%d \n",
                static_cast<int32_t>(this->cmosClock), static_cast<double>(rate),
                static_cast<double>(fps), static_cast<int32_t>(this->lineLength.load()));
}

template <class Base, const Rur185Row& Row>
bool Rur185Family<Base, Row>::SetGain(int32_t value, bool autoGain) {
    auto lock = this->LockControls();
    const ZlkControlLimits& l = Row.info.limits;
    this->autoGain = autoGain;
    value = std::clamp(value, l.gainMin, l.gainMax);
    this->gain = value;
    // The sensor takes the gain in steps of three, so gains of 99, 100 and 101 all write 33.
    this->fx3.WriteSensorReg(family185::kGain, static_cast<uint8_t>(value / 3));
    return true;
}

template <class Base, const Rur185Row& Row>
void Rur185Family<Base, Row>::SetWB(int32_t red, int32_t blue, bool autoWb) {
    ApplyFpgaWhiteBalance(*this, red, blue, autoWb);
}

// These are the explicit instantiations the header's extern declarations refer to, so other
// translation units use them instead of compiling the template.
template class Rur185Family<CCameraBase, kRur185AD>;
template class Rur185Family<CCameraCool, kRur185ADCool>;
