/*
 * Drives the VEZ136UZ camera's sensor and FPGA. It covers the stream start and stop steps for the
 * capture, the frame time the capture waits on, the init sequence, and the setters for format,
 * exposure, line length, gain and white balance. The setters write under the control lock and put
 * multi-byte sensor writes between hold writes. Timing is chained: the clock sets the line time,
 * SetFPSPerc turns the bandwidth into a line length, and SetExp turns the exposure into frame
 * lines and a shutter line from that line time. So after a clock or size change SetFPSPerc must
 * run before SetExp.
 */
#include "zlk/models/Camera136.h"

#include <algorithm>
#include <chrono>

#include "support/Clock.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/FormatChange.h"
#include "zlk/models/SensorSetUp.h"

namespace camera136 {

// Sensor registers.
constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kHold = 0x3001;
constexpr uint16_t kStreamStop = 0x3002;
constexpr uint16_t kGain = 0x3014;
constexpr uint16_t kFrameLines = 0x3018;
constexpr uint16_t kLineLength = 0x301B;
constexpr uint16_t kShutter = 0x3020;
constexpr uint16_t kStreamReady = 0x3049;

// FPGA registers.
constexpr uint16_t kFpgaReset = 0;
constexpr uint16_t kFpgaOutput = 1;
constexpr uint16_t kFpgaMode = 10;
constexpr uint16_t kFpgaBlue = 13;
constexpr uint16_t kFpgaRed = 14;

constexpr uint8_t kStartCommand = 0xA9;

// Exposures from here on run at the slowest clock.
constexpr uint64_t kSlowClockFromUs = 500000;
// Exposures up to here, one below the slow-clock threshold, still refresh the CalcMaxFPS figures
// in SetFPSPerc.
constexpr uint64_t kCalcFpsUpToUs = 499999;
// Top of the frame-line count SetExp writes in 3 bytes; longer exposures are capped here.
constexpr uint32_t kMaxFrameLines = 0xFFFFF;
// Lines of a frame beyond the window's rows.
constexpr int32_t kBlankLines = 20;
// The fixed part of an exposure, us, with HighSpeed and without.
constexpr float kOffsetHighSpeed = 2.64f;
constexpr float kOffsetNormal = 3.85f;

// A pause of the init sequence on the shared clock; unlike captureSleepMs it is never cut short.
void sleepMs(int64_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms));
}

// A pause of the capture thread; ends early when the capture is stopped.
void captureSleepMs(const CCameraBase& camera, int64_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms), camera.CaptureStopToken());
}

// A sensor register write of the stream, under the control lock as the setters'.
void writeLocked(CCameraBase& camera, uint16_t reg, uint8_t value) {
    auto lock = camera.LockControls();
    camera.fx3.WriteSensorReg(reg, value);
}

// Integer ratio of the time base to the sensor clock, never below 1. A clock above the time base
// would divide to 0, and a clock of 0 or less would divide by zero, so both give 1.
int32_t timeBaseRatio(int32_t clockKHz) {
    return clockKHz > 0 ? std::max(vez136::kTimeBaseKHz / clockKHz, 1) : 1;
}

}  // namespace camera136

// Both writes share one lock, so no setter's write can land between standby and the stream stop.
void vez136::stopStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    auto lock = camera.LockControls();
    camera.fx3.WriteSensorReg(camera136::kStandby, 1);
    camera.fx3.WriteSensorReg(camera136::kStreamStop, 1);
}

// The start command goes first, then standby off, stream on and the ready value. Each write takes
// the lock on its own, so setters can run during the 10 ms and 50 ms pauses. A stop during a pause
// only cuts the pause short; the remaining writes still follow.
void vez136::startStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    camera.fx3.SendCMD(camera136::kStartCommand);
    camera136::writeLocked(camera, camera136::kStandby, 0);
    camera136::captureSleepMs(camera, 10);
    camera136::writeLocked(camera, camera136::kStreamStop, 0);
    camera136::captureSleepMs(camera, 50);
    camera136::writeLocked(camera, camera136::kStreamReady, 0x0A);
}

// Line length times (bin x height + 21) lines, in time-base periods divided by r, converted to us.
// Example: lineLength 2200, r 2, clock 74250 kHz, bin 1 and height 1000 give 2200 x 1021 x 1000 /
// 2 / 74250, about 15125 us. A clock of 0 or less gives 0.
int32_t vez136::passFrameTimeUs(const CCameraBase& camera) {
    // The setters change the clock under the control lock, on other threads.
    auto lock = const_cast<CCameraBase&>(camera).LockControls();
    const int32_t clock = camera.cmosClock;
    if (clock <= 0) {
        return 0;
    }
    const double lines =
        static_cast<double>(camera.bin) * camera.height + camera136::kBlankLines + 1;
    return static_cast<int32_t>(static_cast<double>(camera.lineLength.load()) * lines * 1000.0 /
                                camera136::timeBaseRatio(clock) / clock);
}

CCamera136C::CCamera136C()
    : Rur185Sensor<CCameraBase>(kVez136UZ.info, kVez136UZ.traits.output, vez136::kClocks) {
    // Caps the automatic exposure's upper limit at this model's. StartSensorCamera then sets the
    // start values, and SetWB pushes the stored white balance to the FPGA.
    autoExpMaxSec = std::min(autoExpMaxSec.load(), vez136::kAutoExpMaxSec);
    StartSensorCamera(*this, kVez136UZ.logTag,
                      {.cmosClock = vez136::kClockKHz,
                       .bandwidthPercent = rur185::kBandwidthPercent,
                       .autoBandwidth = true,
                       .bandwidthUsb3 = rur185::kBandwidthPercent,
                       .lineLength = vez136::kLineLength,
                       .autoGainMax = rur185::kAutoGainMax});
    SetWB(wbRed, wbBlue, autoWhiteBalance);
}

CCamera136C::~CCamera136C() {
    EndSensorCamera(*this, kVez136UZ.destructorTag);
}

int32_t CCamera136C::TimeBaseRatio() const {
    return camera136::timeBaseRatio(cmosClock);
}

// lineLength / r truncates before the float step, and the 2 over 2 cancels, so a line lasts
// trunc(lineLength / r) x 1000 / clock us. For example, 4848 at r 2 and 74250 kHz gives 2424 x
// 1000 / 74250, about 32.65 us.
float CCamera136C::LineUs() const {
    const int32_t clock = cmosClock;
    const auto ticks = static_cast<float>(lineLength.load() / TimeBaseRatio());
    return ticks * 2.0f * 1000.0f / (2.0f * static_cast<float>(clock));
}

bool CCamera136C::InitCamera() {
    if (!PrepareInit()) {
        return false;
    }
    BeginSensorInit(*this, &RunRowCapture<kVez136UZ>);

    // Sensor set-up writes with a 20 ms settle, before the FPGA reset register is written to 0.
    fx3.WriteSensorReg(0x3003, 1);
    camera136::sleepMs(20);
    fx3.WriteSensorReg(0x3044, 0x61);
    fx3.WriteSensorReg(0x3005, 1);
    fx3.WriteFPGAReg(camera136::kFpgaReset, 0);
    camera136::sleepMs(20);
    {
        auto lock = LockControls();
        // Output and mode start at 1, the pair SetBitDepth writes for 12-bit 8-bit output.
        // Registers 12 to 15 start at 0x80; 13 and 14 are the colour gains, which SetWB overwrites
        // below.
        fx3.WriteFPGAReg(camera136::kFpgaOutput, 1);
        fx3.WriteFPGAReg(camera136::kFpgaMode, 1);
        for (uint16_t reg = 12; reg <= 15; ++reg) {
            fx3.WriteFPGAReg(reg, 0x80);
        }
        fx3.WriteSensorReg(0x3007, 0x40);
    }
    SetGamma(gamma);
    SetWB(wbRed, wbBlue, autoWhiteBalance);
    SetBrightness(brightness);
    // With automatic bandwidth the percent goes back to the default before the clock and exposure
    // are set.
    if (autoBandwidth) {
        bandwidthPercent = rur185::kBandwidthPercent;
    }
    // The clock is selected before SetGain and SetExp because SetExp derives the line time from
    // it.
    SelectCMOSClk();
    SetGain(gain, autoGain);
    SetExp(exposureUs, autoExposure);
    return true;
}

bool CCamera136C::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    // A running capture reads frames of the size it started with: it is
    // stopped around the change and started again.
    return ChangeFormat(
        *this, [&] { return WindowFits(*this, w, h, b, type); },
        [&] {
            auto lock = LockControls();
            if (!AcceptCentredWindow(*this, w, h, b, type)) {
                return false;
            }
            // Wide32 and Raw16 ask for 16-bit output. The steps then run in dependency order:
            // window, clock, line length from bandwidth, then exposure from the new line time.
            SetBitDepth(type == kOutputWide32 || type == kOutputRaw16);
            Cam_SetResolution();
            SelectCMOSClk();
            SetFPSPerc(bandwidthPercent, autoBandwidth);
            SetExp(exposureUs, autoExposure);
            return true;
        });
}

void CCamera136C::SetBitDepth(bool sixteenBit) {
    auto lock = LockControls();
    const bool twelveBit = WriteConversion(sixteenBit);
    // The output register is 0 without 12-bit conversion, 5 for 12-bit with 16-bit output and 1
    // for 12-bit 8-bit. The mode register is 1 only in the 12-bit 16-bit case.
    fx3.WriteFPGAReg(camera136::kFpgaOutput, !twelveBit ? 0 : sixteenBit ? 5 : 1);
    fx3.WriteFPGAReg(camera136::kFpgaMode, twelveBit && sixteenBit ? 1 : 0);
}

void CCamera136C::Cam_SetResolution() {
    auto lock = LockControls();
    // The sensor's own binning needs 4 more columns.
    ProgramWindow(false, 4);
}

bool CCamera136C::SetExp(uint64_t us, bool autoExp) {
    auto lock = LockControls();
    const int32_t rows = Rows();
    autoExposure = autoExp;
    us = std::clamp(us, static_cast<uint64_t>(limits.exposureMin),
                    static_cast<uint64_t>(limits.exposureMax));
    exposureUs = us;
    const int32_t slowest = vez136::kClocks.binned.kHz;
    // From 500000 us the slowest clock is set and the line length is recomputed for it. Below
    // that, a camera on the slowest clock gets its chosen clock back. SetFPSPerc runs before
    // LineUs below, so the line time reflects the new clock and line length.
    if (us >= camera136::kSlowClockFromUs) {
        if (cmosClock != slowest) {
            DebugPrintf("SetExp", "exp > 500ms Set slowest speed\n");
            SetCMOSClk(slowest);
            SetFPSPerc(bandwidthPercent, autoBandwidth);
        }
    } else if (cmosClock == slowest) {
        DebugPrintf("SetExp", "exp < 500ms recover speed\n");
        SelectCMOSClk();
        SetFPSPerc(bandwidthPercent, autoBandwidth);
    }

    const float offset = highSpeed ? camera136::kOffsetHighSpeed : camera136::kOffsetNormal;
    const float lineUs = LineUs();
    // frameTime is the rows plus 20 blank lines plus the fixed offset; lines is the exposure minus
    // the offset, in whole lines. Example with 1000 rows, a 7.41 us line and the 3.85 us offset:
    // frameTime is 7562. 1000 us gives 134 lines, VMAX 1021 and shutter 887. 20000 us gives 2698
    // lines, so the frame stretches to VMAX 2699 with shutter 0.
    const auto frameTime =
        static_cast<int64_t>(static_cast<float>(rows + camera136::kBlankLines) * lineUs + offset);
    const auto lines = static_cast<int64_t>((static_cast<float>(us) - offset) / lineUs);
    int64_t vmax = 0;
    int64_t shutter = 0;
    if (static_cast<int64_t>(us) > frameTime) {
        vmax = lines + 1;
    } else {
        vmax = rows + camera136::kBlankLines + 1;
        // A zero line count keeps the shutter at 0 rather than at VMAX.
        shutter = lines == 0 ? 0 : vmax - lines;
    }
    vmax = std::min<int64_t>(vmax, camera136::kMaxFrameLines);
    // The exposure in lines, VMAX - shutter - 1: 133 and 2698 in the examples above.
    exposureReg = static_cast<int32_t>(vmax - shutter - 1);
    DebugPrintf("SetExp", "VMAX:0x%x SSH1:0X%x 1h:%dp %2.2fus 1f:%d mode:%d timeus:%d\n",
                static_cast<uint32_t>(vmax), static_cast<uint32_t>(shutter),
                2 * (lineLength.load() / TimeBaseRatio()), static_cast<double>(lineUs),
                static_cast<int32_t>(frameTime), 0, static_cast<int32_t>(us));

    // The hold writes bracket the 3-byte frame-line and shutter writes; the result comes from the
    // release write only.
    fx3.WriteSensorReg(camera136::kHold, 1);
    WriteSensorWide(this->fx3, camera136::kFrameLines, static_cast<uint32_t>(vmax), 3);
    WriteSensorWide(this->fx3, camera136::kShutter, static_cast<uint32_t>(shutter), 3);
    return fx3.WriteSensorReg(camera136::kHold, 0);
}

bool CCamera136C::SetFPSPerc(int32_t percent, bool autoFps) {
    auto lock = LockControls();
    // TakeBandwidth decides the percent in use; without one, nothing is written and the call
    // fails.
    const std::optional<int32_t> used = TakeBandwidth(percent, autoFps);
    if (!used) {
        return false;
    }
    const int32_t clock = cmosClock;
    const int32_t rows = Rows();
    const int32_t r = TimeBaseRatio();
    const float fps = BandwidthFps(*used);
    // The target line time in us becomes twice the clock periods (q), then is multiplied by r and
    // halved into time-base periods, clamped to minLineLength_ and 16 bits. Example: 30 fps over
    // 1000 rows gives 1e6 / 30 / 1021 = 32.65 us; at 74250 kHz q is 4848, and with r 2 the length
    // is 4848.
    const float perLineUs =
        1000000.0f / fps / static_cast<float>(rows + camera136::kBlankLines + 1);
    const auto q = static_cast<int64_t>(2.0f * static_cast<float>(clock) * perLineUs / 1000.0f);
    auto length = static_cast<int64_t>(static_cast<uint32_t>(q * r) / 2);
    length = std::clamp<int64_t>(length, minLineLength_, 0xFFFF);
    lineLength = static_cast<uint16_t>(length);

    // Bracketed by hold writes like SetExp. The new line length changes the line time, so callers
    // follow with SetExp.
    fx3.WriteSensorReg(camera136::kHold, 1);
    WriteSensorWide(this->fx3, camera136::kLineLength, static_cast<uint32_t>(length), 2);
    fx3.WriteSensorReg(camera136::kHold, 0);
    const double frameRate = static_cast<double>(clock) * 1000.0 * r /
                             (static_cast<double>(length) * (rows + camera136::kBlankLines + 1));
    DebugPrintf("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f 1H:%dp value:%d pkg:%d \n", clock,
                frameRate,
                static_cast<double>(rows) * Columns() * BytesPerSample() * frameRate / 1000000.0,
                static_cast<int32_t>(q), *used, static_cast<int32_t>(length));
    // The max-fps figures are computed only below the long-exposure threshold.
    if (exposureUs <= camera136::kCalcFpsUpToUs) {
        CalcMaxFPS();
    }
    return true;
}

// Computes the frame rate from clock, r and line length, and the data rate as rows x columns x fps
// in MB, only to print them; nothing is stored.
void CCamera136C::CalcMaxFPS() {
    const int32_t clock = cmosClock;
    const int32_t rows = Rows();
    const auto fps = static_cast<float>(
        static_cast<double>(clock) * 1000.0 * TimeBaseRatio() /
        ((rows + camera136::kBlankLines + 1) * static_cast<double>(lineLength.load())));
    const float rate = static_cast<float>(rows) * static_cast<float>(Columns()) * fps / 1000000.0f;
    DebugPrintf("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f pkg:%d \n", clock,
                static_cast<double>(rate), static_cast<double>(fps),
                static_cast<int32_t>(lineLength.load()));
}

bool CCamera136C::SetGain(int32_t value, bool autoGainOn) {
    auto lock = LockControls();
    autoGain = autoGainOn;
    // The clamped gain is written as two bytes between hold writes; the result is true whatever
    // the writes return.
    value = std::clamp(value, limits.gainMin, limits.gainMax);
    gain = value;
    fx3.WriteSensorReg(camera136::kHold, 1);
    WriteSensorWide(this->fx3, camera136::kGain, static_cast<uint32_t>(value), 2);
    fx3.WriteSensorReg(camera136::kHold, 0);
    return true;
}

void CCamera136C::SetWB(int32_t red, int32_t blue, bool autoWb) {
    auto lock = LockControls();
    autoWhiteBalance = autoWb;
    red = std::clamp(red, limits.wbMin, limits.wbMax);
    blue = std::clamp(blue, limits.wbMin, limits.wbMax);
    wbRed = red;
    wbBlue = blue;
    // Values are scaled by 256/100 with truncation: 100 gives 256, 50 gives 128 and 52 gives 133.
    fx3.WriteFPGAReg(camera136::kFpgaRed, static_cast<uint16_t>(red * 256 / 100));
    fx3.WriteFPGAReg(camera136::kFpgaBlue, static_cast<uint16_t>(blue * 256 / 100));
}
