/*
 * Drives a single mono camera model that cannot bin and runs on a fixed sensor clock. InitCamera
 * writes the sensor table and fixed registers and stops the stream. It then waits, starts the
 * sensor and FPGA, and reapplies the stored controls. SetBitDepth picks the readout and its
 * shortest line, and SetFPSPerc turns a share of the host's byte rate into a line length. SetExp
 * turns that line length and the window into frame length, VMAX and shutter line, and CalcMaxFPS
 * stores the resulting frame and data rates for MaxFps and DataRateMBs. Each setter that writes
 * registers holds the control lock while it does.
 */
#include "zlk/models/Camera252.h"

#include <algorithm>
#include <chrono>

#include "support/Clock.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/FormatChange.h"
#include "zlk/models/SensorSetUp.h"

namespace camera252 {
namespace {

// Sensor registers.
constexpr uint16_t kHold = 0x3008;
constexpr uint16_t kStart = 0x300A;
constexpr uint16_t kReadoutA = 0x300C;
constexpr uint16_t kReadoutB = 0x3016;
constexpr uint16_t kShutter = 0x308D;
constexpr uint16_t kGain = 0x3204;
constexpr uint16_t kOffsetLow = 0x3254;
constexpr uint16_t kOffsetHigh = 0x3255;
constexpr uint16_t kStartX = 0x3310;
constexpr uint16_t kStartY = 0x3312;
constexpr uint16_t kWidth = 0x3314;
constexpr uint16_t kHeight = 0x3316;

// FPGA registers.
constexpr uint16_t kFpgaStream = 0;
constexpr uint16_t kFpgaHold = 1;
constexpr uint16_t kFpgaWidth = 4;
constexpr uint16_t kFpgaHeight = 8;
constexpr uint16_t kFpgaMode = 10;
constexpr uint16_t kFpgaFrameLines = 16;
constexpr uint16_t kFpgaLineLength = 19;

constexpr uint8_t kSensorStartCommand = 0xAF;
constexpr uint64_t kLongExposureFromUs = 1000000;
// Cap for VMAX, which sits below the three bytes VMAX is written in.
constexpr uint32_t kMaxFrameLines = 0xFFFFF;
// Lines of a frame beyond the window's rows, and its fixed part (us).
constexpr int32_t kBlankLines = 38;
constexpr float kFixedUs = 13.73f;
// The shortest line of the 8-bit HighSpeed readout and of the others.
constexpr int32_t kMinLineHighSpeed = 155;
constexpr int32_t kMinLineNormal = 225;
// Bandwidth percentage used whenever automatic bandwidth is switched on.
constexpr int32_t kAutoBandwidth = 80;
// Bytes a second per percent of bandwidth / 10 on a USB 3 and a USB 2 host.
constexpr double kRateUsb3 = 340000;
constexpr double kRateUsb2 = 43272;

// Waits through currentClock(), so the clock it returns governs the pause.
void sleepMs(int64_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms));
}

}  // namespace
}  // namespace camera252

namespace c252 = camera252;

CCamera252M::CCamera252M()
    : SensorLineState<CCameraBase, int32_t>(kVez252AZ.info, kVez252AZ.traits.output,
                                            vez252::kLineLength) {
    // Until the first readout choice the camera counts as on a USB 2 host.
    usb2Host_ = true;
    // The automatic-exposure ceiling loaded from settings can be lowered to the model's limit
    // here, never raised.
    autoExpMaxSec = std::min(autoExpMaxSec.load(), vez252::kAutoExpMaxSec);
    StartSensorCamera(*this, kVez252AZ.logTag,
                      {.cmosClock = vez252::kClockKHz,
                       .bandwidthPercent = c252::kAutoBandwidth,
                       .autoBandwidth = true,
                       .bandwidthUsb3 = c252::kAutoBandwidth,
                       .lineLength = vez252::kLineLength,
                       .autoGainMax = 240});
    // The sensor cannot bin: a flag stored by another build or edited by hand
    // would size the transfer for a binned frame the FPGA never sends.
    hardwareBin = false;
    SetWB(wbRed, wbBlue, autoWhiteBalance);
}

CCamera252M::~CCamera252M() {
    EndSensorCamera(*this, kVez252AZ.destructorTag);
}

float CCamera252M::LineUs() const {
    // For example, a line length of 225 at 37125 kHz is 6.06 us.
    return static_cast<float>(lineLength.load()) * 1000.0f / static_cast<float>(cmosClock);
}

void CCamera252M::LogClock() {
    // Besides the log line, this stores the fixed clock in cmosClock, and only when the camera is
    // connected.
    if (fx3.connected) {
        DebugPrintf("SetCMOSClk", "set clk %d M!\n", vez252::kClockKHz);
        cmosClock = vez252::kClockKHz;
    }
}

bool CCamera252M::InitCamera() {
    if (!PrepareInit()) {
        return false;
    }
    BeginSensorInit(*this, &RunRowCapture<kVez252AZ>);
    WriteSensorTable(fx3, vez252::kInitTable, vez252::kWaitEntry);
    {
        auto lock = LockControls();
        // Fixed sensor settings written after the table; where they overlap it, these values win.
        // The readout registers 0x300C and 0x3016 start at 1, the normal readout that SetBitDepth
        // also writes.
        for (const SensorRegisterEntry& e : std::array<SensorRegisterEntry, 11>{{{0x3005, 0x10},
                                                                                 {0x300C, 1},
                                                                                 {0x300D, 0},
                                                                                 {0x3016, 1},
                                                                                 {0x301C, 0x10},
                                                                                 {0x3089, 0x10},
                                                                                 {0x308A, 2},
                                                                                 {0x308B, 0x10},
                                                                                 {0x308C, 2},
                                                                                 {0x3300, 3},
                                                                                 {0x300B, 0}}}) {
            fx3.WriteSensorReg(e.reg, static_cast<uint8_t>(e.value));
        }
        fx3.WriteFPGAReg(c252::kFpgaStream, 0);
    }
    // The lock is released for the 20 ms wait, so setters on other threads are not held up by it.
    c252::sleepMs(20);
    {
        auto lock = LockControls();
        // Start sequence: the sensor start register, the FPGA stream and mode registers, FPGA
        // setup inside its hold, then the start command.
        fx3.WriteSensorReg(c252::kStart, 1);
        fx3.WriteFPGAReg(c252::kFpgaStream, 0x30);
        fx3.WriteFPGAReg(c252::kFpgaMode, 1);
        fx3.WriteFPGAReg(c252::kFpgaHold, 1);
        fx3.WriteFPGAReg(2, 0);
        fx3.WriteFPGAReg(3, 0);
        fx3.WriteFPGAReg(6, 0x0B);
        fx3.WriteFPGAReg(7, 0);
        for (uint16_t reg = 12; reg <= 15; ++reg) {
            fx3.WriteFPGAReg(reg, 0x80);
        }
        fx3.WriteFPGAReg(c252::kFpgaHold, 0);
        fx3.SendCMD(c252::kSensorStartCommand);
    }
    // Stored gamma, white balance (a no-op on this mono model) and black level are reapplied after
    // the start sequence.
    SetGamma(gamma);
    SetWB(wbRed, wbBlue, autoWhiteBalance);
    SetBrightness(brightness);
    {
        auto lock = LockControls();
        // With automatic bandwidth on, the stored percentage is reset to 80. Init does not call
        // SetFPSPerc itself.
        if (autoBandwidth) {
            bandwidthPercent = c252::kAutoBandwidth;
        }
        LogClock();
    }
    SetGain(gain, autoGain);
    SetExp(exposureUs, autoExposure);
    return true;
}

void CCamera252M::SetBitDepth(bool sixteenBit) {
    auto lock = LockControls();
    output16Bit = sixteenBit;
    // HighSpeed applies only to 8-bit output. 16-bit output always gets the normal readout, whose
    // shortest line is 225 cycles against HighSpeed's 155.
    const bool normal = !highSpeed || sixteenBit;
    minLineLength_ = normal ? c252::kMinLineNormal : c252::kMinLineHighSpeed;
    const uint8_t readout = normal ? 1 : 2;
    fx3.WriteSensorReg(c252::kReadoutB, readout);
    fx3.WriteSensorReg(c252::kReadoutA, readout);
    // FPGA mode is 0x11 for 16-bit, 1 for normal 8-bit and 0 for HighSpeed.
    fx3.WriteFPGAReg(c252::kFpgaMode, normal ? (sixteenBit ? 0x11 : 1) : 0);
    // Until this first runs, usb2Host_ stays true from the constructor, so any earlier bandwidth
    // work uses the USB 2 rate.
    usb2Host_ = !usb3Host;
}

void CCamera252M::Cam_SetResolution() {
    auto lock = LockControls();
    // Rows and columns are bin x height and bin x width, and the sensor and FPGA get the same
    // sizes. The start position is left to SetStartPos.
    const auto rows = static_cast<uint32_t>(Rows());
    const auto columns = static_cast<uint32_t>(Columns());
    DebugPrintf("Cam_SetResolution", "SetResolution! start pos x:%d y:%d iHeight:%d iWidth:%d\n",
                startX.load(), startY.load(), Rows(), Columns());
    // The FPGA hold opens first and closes last, around the sensor's own held group.
    fx3.WriteFPGAReg(c252::kFpgaHold, 1);
    fx3.WriteSensorReg(c252::kHold, 1);
    WriteSensorWide(fx3, c252::kHeight, rows, 2);
    WriteSensorWide(fx3, c252::kWidth, columns, 2);
    fx3.WriteSensorReg(c252::kHold, 0);
    WriteFpgaWide(fx3, c252::kFpgaHeight, rows, 2);
    WriteFpgaWide(fx3, c252::kFpgaWidth, columns, 2);
    fx3.WriteFPGAReg(c252::kFpgaHold, 0);
}

bool CCamera252M::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    // A running capture reads frames of the size it started with: it is
    // stopped around the change and started again.
    return ChangeFormat(
        *this, [&] { return WindowFits(*this, w, h, b, type); },
        [&] {
            auto lock = LockControls();
            if (!AcceptCentredWindow(*this, w, h, b, type)) {
                return false;
            }
            // 16-bit output is chosen only for the wide and raw-16 image types.
            SetBitDepth(type == kOutputWide32 || type == kOutputRaw16);
            Cam_SetResolution();
            // No clock is picked here because the clock is fixed. If SetFPSPerc refuses, the
            // SetExp below still reprograms the exposure for the new rows.
            SetFPSPerc(bandwidthPercent, autoBandwidth);
            SetExp(exposureUs, autoExposure);
            return true;
        });
}

bool CCamera252M::SetStartPos(int32_t x, int32_t y) {
    auto lock = LockControls();
    // The start is placed in the stored state, then written to the sensor inside its hold; the
    // result is always true.
    PlaceWindowStart(*this, x, y);
    WriteWindowStart(fx3, c252::kHold, c252::kStartX, c252::kStartY, x, y);
    return true;
}

bool CCamera252M::SetGain(int32_t value, bool autoGainOn) {
    auto lock = LockControls();
    // The gain is clamped before it is stored, so the stored gain is the value written as two
    // bytes inside the sensor hold.
    value = std::clamp(value, limits.gainMin, limits.gainMax);
    gain = value;
    autoGain = autoGainOn;
    fx3.WriteSensorReg(c252::kHold, 1);
    WriteSensorWide(fx3, c252::kGain, static_cast<uint32_t>(value), 2);
    fx3.WriteSensorReg(c252::kHold, 0);
    return true;
}

bool CCamera252M::SetBrightness(int32_t offset) {
    auto lock = LockControls();
    fx3.WriteSensorReg(c252::kHold, 1);
    // The result is that of the black-level write; the hold is closed either way.
    const bool written = ApplyBlackLevel(*this, c252::kOffsetHigh, c252::kOffsetLow, offset);
    fx3.WriteSensorReg(c252::kHold, 0);
    return written;
}

void CCamera252M::SetWB(int32_t, int32_t, bool) {}

bool CCamera252M::SetHighSpeedMode(bool on) {
    auto lock = LockControls();
    highSpeed = on;
    // Reapplying the current depth picks the readout and shortest line for the new mode, before
    // SetFPSPerc clamps the line length to that floor. Leaving HighSpeed at 8 bits, for example,
    // raises the floor from 155 to 225 cycles.
    SetBitDepth(output16Bit);
    LogClock();
    SetFPSPerc(bandwidthPercent, autoBandwidth);
    SetExp(exposureUs, autoExposure);
    SetBrightness(brightness);
    return true;
}

void CCamera252M::CalcMaxFPS() {
    const int32_t frameTime = frameTimeUs;
    if (frameTime <= 0) {
        return;
    }
    // A 6789 us frame is 147.3 fps; 1920 x 1080 one-byte samples at that rate come to 305.4 MB/s.
    maxFps_ = 1000000.0 / frameTime;
    dataRateMBs_ = static_cast<double>(Rows()) * Columns() * BytesPerSample() * maxFps_ / 1000000.0;
    DebugPrintf("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f framelen:%dms  pkg:%d \n",
                cmosClock.load(), dataRateMBs_, maxFps_, frameTime / 1000,
                static_cast<int32_t>(lineLength.load()));
}

double CCamera252M::MaxFps() {
    // Read under the lock so the value is never taken while SetExp or SetFPSPerc is updating it.
    auto lock = LockControls();
    return maxFps_;
}

double CCamera252M::DataRateMBs() {
    auto lock = LockControls();
    return dataRateMBs_;
}

bool CCamera252M::SetExp(uint64_t us, bool autoExp) {
    auto lock = LockControls();
    const int32_t rows = Rows();
    autoExposure = autoExp;
    const SensorExposure taken = ClampSensorExposure(us, limits, c252::kLongExposureFromUs);
    us = taken.us;
    exposureUs = us;
    const Usb3CaptureTraits& capture = kVez252AZ.traits.capture;
    SwitchLongExposureMode(*this, taken.longMode, capture.streamStart, capture.streamStartLong);

    const float lineUs = LineUs();
    // With a 6.06 us line and 1080 rows, 1118 x 6.06 + 13.73 gives a 6789 us frame.
    const auto frameTime = static_cast<int32_t>(
        static_cast<float>(rows + c252::kBlankLines) * lineUs + c252::kFixedUs);
    frameTimeUs = frameTime;
    CalcMaxFPS();

    // Whole lines of exposure after the fixed part: 1000 us gives (1000 - 13.73) / 6.06 = 162.
    const auto s = static_cast<int64_t>((static_cast<float>(us) - c252::kFixedUs) / lineUs);
    int64_t vmax = 0;
    int64_t shs = 0;
    // Longer than the frame: 10000 us gives s = 1647, so VMAX = 1657 and SHS = 10. Shorter: 1000
    // us keeps VMAX = 1118 and sets SHS = 1118 - 162 = 956.
    if (us > static_cast<uint64_t>(std::max(frameTime, 0))) {
        vmax = s + 10;
        shs = 10;
    } else {
        vmax = rows + c252::kBlankLines;
        // s = 0 puts SHS on the frame's last line rather than one past it.
        shs = s == 0 ? rows + c252::kBlankLines - 1 : rows + c252::kBlankLines - s;
    }
    vmax = std::min<int64_t>(vmax, c252::kMaxFrameLines);
    // Exposure in lines, kept for other code: 1118 - 956 - 1 = 161 in the short case.
    exposureReg = static_cast<int32_t>(vmax - shs - 1);
    DebugPrintf("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d mode:%d timeus:%llu\n",
                static_cast<uint32_t>(vmax), static_cast<uint32_t>(shs),
                static_cast<double>(lineUs), frameTime, longExpMode ? 1 : 0,
                static_cast<unsigned long long>(us));

    // Both holds are raised before VMAX and SHS change, so the pair is written as one group; only
    // the final sensor write's result is returned.
    fx3.WriteSensorReg(c252::kHold, 1);
    fx3.WriteFPGAReg(c252::kFpgaHold, 1);
    WriteFpgaWide(fx3, c252::kFpgaFrameLines, static_cast<uint32_t>(vmax), 3);
    fx3.WriteFPGAReg(c252::kFpgaHold, 0);
    WriteSensorWide(fx3, c252::kShutter, static_cast<uint32_t>(shs), 3);
    return fx3.WriteSensorReg(c252::kHold, 0);
}

bool CCamera252M::SetFPSPerc(int32_t percent, bool autoFps) {
    auto lock = LockControls();
    const int32_t clock = cmosClock;
    // Below the fixed clock nothing changes, not even the stored percentage.
    if (clock < vez252::kClockKHz) {
        return false;
    }
    int32_t used = std::clamp(percent, limits.bandwidthMin, limits.bandwidthMax);
    // Switching automatic bandwidth on from off sets 80. A call with it already on keeps the
    // clamped percentage it was given.
    if (autoFps && !autoBandwidth) {
        used = c252::kAutoBandwidth;
    }
    bandwidthPercent = used;
    autoBandwidth = autoFps;

    const int32_t rows = Rows();
    const int32_t columns = Columns();
    // Frame rate the bandwidth allows. On USB 3 at 80 %, 340000 x 800 = 272,000,000 B/s, which
    // over 1920 x 1080 one-byte samples is 131.2 fps.
    const double fps = (usb2Host_ ? c252::kRateUsb2 : c252::kRateUsb3) * used * 10.0 /
                       BytesPerSample() / rows / columns;
    // Line length in clock cycles that spreads one frame over rows + 38 lines: 1e6 / 131.2 / 1118
    // = 6.82 us, or 253 cycles at 37125 kHz.
    auto length =
        static_cast<int64_t>(clock * (1000000.0 / fps / (rows + c252::kBlankLines)) / 1000);
    // The floor is the readout's shortest line; the ceiling is the two-byte register's largest
    // value.
    length = std::clamp<int64_t>(length, minLineLength_, 0xFFFF);
    lineLength = static_cast<uint16_t>(length);

    fx3.WriteFPGAReg(c252::kFpgaHold, 1);
    WriteFpgaWide(fx3, c252::kFpgaLineLength, static_cast<uint32_t>(length), 2);
    fx3.WriteFPGAReg(c252::kFpgaHold, 0);
    DebugPrintf("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f 1H:%dp value:%d pkg:%d \n", clock, fps,
                static_cast<double>(rows) * columns * BytesPerSample() * fps / 1000000.0, 0, used,
                static_cast<int32_t>(length));
    // The line time changed, so SetExp works out frame length, VMAX and SHS again.
    SetExp(exposureUs, autoExposure);
    CalcMaxFPS();
    return true;
}

bool CCamera252M::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    // Delegates to the base's OutputFrame with the same arguments.
    return OutputFrame(buffer, length, waitMs);
}

float CCamera252M::GetTemperature() {
    return ReadSensorTemperature(*this);
}
