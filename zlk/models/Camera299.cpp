/*
 * Drives the sensor and its FPGA over fx3. The register setters take the control lock and bracket
 * their sensor writes with the hold register (1, then 0) so the writes take effect together.
 * Timing is chained through shared fields: SetFPSPerc turns the bandwidth share into lineLength
 * and then calls SetExp. SetExp turns lineLength into the line time, frame time, VMAX and SHS,
 * then calls CalcMaxFPS for the reported rates. InitCamera loads the register tables and replays
 * every setting in an order that keeps this chain fed, and SetResolution and SetHighSpeedMode
 * re-run the chain after changing rows, columns or output width.
 */
#include "zlk/models/Camera299.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "support/Clock.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/FormatChange.h"
#include "zlk/models/SensorSetUp.h"
#include "zlk/models/Vuv299Tables.h"

namespace camera299 {

// Sensor registers.
constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kHold = 0x302B;
constexpr uint16_t kStream = 0x3033;
constexpr uint16_t kStreamPrepare = 0x35E5;
constexpr uint16_t kAnalogGain = 0x300A;
constexpr uint16_t kDigitalGain = 0x3012;
constexpr uint16_t kBlackLevel = 0x3042;
constexpr uint16_t kExposureExtra = 0x300E;
constexpr uint16_t kShs = 0x302C;
constexpr uint16_t kVmax = 0x30A9;
constexpr std::array<uint16_t, 3> kLineLengthPairs{0x3084, 0x3086, 0x30AC};
constexpr uint16_t kWindowSetA = 0x3035;
constexpr uint16_t kWindowSetB = 0x30DD;
constexpr uint16_t kWindowStart = 0x3036;
constexpr uint16_t kWindowEnd = 0x3038;
constexpr uint16_t kRowsSkipped = 0x30DE;
constexpr uint16_t kStartRow = 0x30E0;
constexpr uint16_t kFrameRowsA = 0x3130;
constexpr uint16_t kFrameRowsB = 0x3132;

// FPGA registers.
constexpr uint16_t kFpgaStream = 0;
constexpr uint16_t kFpgaHold = 1;
constexpr uint16_t kFpgaWidth = 4;
constexpr uint16_t kFpgaHeight = 8;
constexpr uint16_t kFpgaMode = 10;

constexpr uint8_t kStartCommand = 0xA9;
constexpr uint8_t kSensorStartCommand = 0xAE;

constexpr uint8_t kFpgaRun = 0;
constexpr uint8_t kFpgaTriggered = 0xE1;
constexpr uint64_t kLongFromUs = 2000000;
constexpr uint32_t kMaxVmax = 0xFFFFF;
constexpr int32_t kFrameExtraLines = 62;
constexpr double kExposureOffsetUs = 13.73;
constexpr int32_t kLongShs = 25;
constexpr double kUsb3Rate = 230000.0;
constexpr double kUsb2Rate = 43272.0;
constexpr int32_t kAnalogTopGain = 270;
constexpr int32_t kAnalogTop = 1956;

// A fixed pause between register steps. Unlike captureSleepMs, it passes no capture stop token to
// the clock.
void sleepMs(int64_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms));
}

void captureSleepMs(const CCameraBase& camera, int64_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms), camera.CaptureStopToken());
}

}  // namespace camera299

// The stream register gets 0x30, the same value InitCamera writes first, before the sensor is put
// in standby.
void vuv299::stopStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    auto lock = camera.LockControls();
    camera.fx3.WriteSensorReg(camera299::kStream, 0x30);
    camera.fx3.WriteSensorReg(camera299::kStandby, 1);
}

// Wakes the sensor in steps: start command, standby 2, stream preparation, standby 0, then stream
// value 0x20 after 10 ms, followed by a 50 ms settle. The lock is dropped around each pause, so
// other controls are not held off while it waits.
void vuv299::startStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    {
        auto lock = camera.LockControls();
        camera.fx3.SendCMD(camera299::kStartCommand);
        camera.fx3.WriteSensorReg(camera299::kStandby, 2);
        camera.fx3.WriteSensorReg(camera299::kStreamPrepare, 0x9A);
        camera.fx3.WriteSensorReg(camera299::kStandby, 0);
    }
    camera299::captureSleepMs(camera, 10);
    {
        auto lock = camera.LockControls();
        camera.fx3.WriteSensorReg(camera299::kStream, 0x20);
    }
    camera299::captureSleepMs(camera, 50);
}

// Up to 270 the gain is analog only, worked out as 2048 - 2048 x 10^(-gain/200). For example, 200
// gives 1843 and 270 gives 1956, the analog top. Above 270, analog stays at 1956 and the surplus
// becomes digital steps of 60. A surplus of 60 gives 1, and 70 gives 1 + 1 = 2 because its tens
// (7) are not a multiple of 6. A surplus of 10 gives 1, while one under 10 gives 0.
Vuv299GainSplit vuv299GainSplit(int32_t gain) {
    if (gain <= camera299::kAnalogTopGain) {
        const double analog = 2048.0 - 2048.0 * std::pow(10.0, -gain / 200.0);
        return {static_cast<int32_t>(analog), 0};
    }
    const int32_t above = gain - camera299::kAnalogTopGain;
    return {camera299::kAnalogTop, above / 60 + ((above / 10) % 6 != 0 ? 1 : 0)};
}

// Start x is rounded down to a multiple of 12 and offset by 48, and the end is 3840 minus the
// unused columns rounded down to 4. For example, x 100 with width 1920 gives start 144 and end
// 3840 - 1776 = 2064, a span of exactly 1920. A span under 36 is widened: x 0 with width 8 gives
// start 48 and end 84.
Vuv299Window vuv299Window(int32_t startX, int32_t width) {
    const int32_t x12 = static_cast<int32_t>(static_cast<uint32_t>(startX) / 12) * 12;
    const int32_t start = x12 + 48;
    int32_t end = 3840 - ((3792 - x12 - width) / 4) * 4;
    if (end - start < 36) {
        end = x12 + 84;
    }
    return {start, end};
}

// The base's auto-exposure ceiling is lowered to the model's before StartSensorCamera receives the
// clock, bandwidth and line length. The stored white balance is then pushed to the FPGA.
CCamera299C::CCamera299C() : CCameraBase(kVuv299EZ.info, kVuv299EZ.traits.output) {
    autoExpMaxSec = std::min(autoExpMaxSec.load(), vuv299::kAutoExpMaxSec);
    StartSensorCamera(*this, kVuv299EZ.logTag,
                      {.cmosClock = vuv299::kClockKHz,
                       .bandwidthPercent = vuv299::kBandwidthPercent,
                       .autoBandwidth = true,
                       .bandwidthUsb3 = vuv299::kBandwidthPercent,
                       .lineLength = vuv299::kLineLength,
                       .autoGainMax = vuv299::kAutoGainMax});
    SetWB(wbRed, wbBlue, autoWhiteBalance);
}

CCamera299C::~CCamera299C() {
    EndSensorCamera(*this, kVuv299EZ.destructorTag);
}

// Read under the control lock because WriteOutputMode writes it under the same lock.
bool CCamera299C::Usb3HostFlag() {
    auto lock = LockControls();
    return usb3HostFlag_;
}

uint16_t CCamera299C::SavedLineLength() {
    auto lock = LockControls();
    return savedLineLength_;
}

// With sensor binning, the stored height is what the sensor reads; otherwise the sensor reads bin
// times it. For example, height 540 at bin 2 gives 1080 rows.
int32_t CCamera299C::Rows() const {
    return hardwareBin ? height.load() : height * bin;
}

int32_t CCamera299C::Columns() const {
    return hardwareBin ? width.load() : width * bin;
}

// Half of lineLength clock periods: lineLength 1000 with cmosClock 50000 gives 1000 x 1000 / 50000
// x 0.5 = 10 us.
float CCamera299C::LineUs() const {
    return static_cast<float>(static_cast<double>(lineLength.load()) * 1000.0 /
                              static_cast<double>(cmosClock.load()) * 0.5);
}

// FPGA mode is 0x11 for 16-bit output, otherwise 0 in high speed and 1 in normal speed. It also
// latches usb3Host into usb3HostFlag_, which SetFPSPerc reads, so a change of host only counts
// after this runs.
void CCamera299C::WriteOutputMode() {
    auto lock = LockControls();
    fx3.WriteFPGAReg(camera299::kFpgaMode, output16Bit ? 0x11 : highSpeed ? 0 : 1);
    usb3HostFlag_ = usb3Host;
}

// Only a connected camera gets the clock. SetFPSPerc refuses to run while cmosClock is below
// kClockKHz, so this must come before it.
void CCamera299C::SelectClock() {
    if (fx3.connected) {
        DebugPrintf("SetCMOSClk", "set clk %d M!\n", vuv299::kClockKHz);
        cmosClock = vuv299::kClockKHz;
    }
}

// Stream off, first table, FPGA run and a 20 ms pause come before the second table and FPGA setup
// under FPGA hold, then the start command. Among the setters, SelectClock precedes SetFPSPerc,
// which needs the clock, and SetFPSPerc precedes SetExp, so the exposure is counted in the final
// line length.
bool CCamera299C::InitCamera() {
    if (!PrepareInit()) {
        return false;
    }
    BeginSensorInit(*this, &RunRowCapture<kVuv299EZ>);
    {
        auto lock = LockControls();
        fx3.WriteSensorReg(camera299::kStream, 0x30);
        fx3.WriteSensorReg(0x303C, 2);
    }
    WriteSensorTable(fx3, vuv299::kPartOne, vuv299::kPartOneWaitEntry);
    fx3.WriteFPGAReg(camera299::kFpgaStream, camera299::kFpgaRun);
    camera299::sleepMs(20);
    {
        auto lock = LockControls();
        fx3.WriteFPGAReg(camera299::kFpgaHold, 1);
        WriteSensorTable(fx3, vuv299::kPartTwo, vuv299::kNoWaitEntry);
        fx3.WriteSensorReg(0x3017, 0xA2);
        fx3.WriteFPGAReg(camera299::kFpgaMode, 1);
        for (uint16_t reg = 12; reg <= 15; ++reg) {
            fx3.WriteFPGAReg(reg, 0x80);
        }
        fx3.WriteFPGAReg(camera299::kFpgaHold, 0);
        fx3.SendCMD(camera299::kSensorStartCommand);
    }
    SetGamma(gamma);
    SetWB(wbRed, wbBlue, autoWhiteBalance);
    SetBrightness(brightness);
    WriteOutputMode();
    SelectClock();
    InitCameraHook();
    // With automatic bandwidth, the stored percentage is reset to the model default before it is
    // applied.
    if (autoBandwidth) {
        bandwidthPercent = vuv299::kBandwidthPercent;
    }
    SetFPSPerc(bandwidthPercent, autoBandwidth);
    SetGain(gain, autoGain);
    SetExp(exposureUs, autoExposure);
    return true;
}

// Inside both holds: rows skipped is a quarter of the unused height, and the frame-row registers
// get height + 62 and height + 46 (1142 and 1126 for 1080). The window end follows the current
// start x. The sensor hold lifts after 10 ms, and the FPGA then gets bin x height by bin x width.
void CCamera299C::Cam_SetResolution() {
    auto lock = LockControls();
    const int32_t h = height;
    const int32_t w = width;
    const int32_t b = bin;
    DebugPrintf("Cam_SetResolution", "SetResolution! start pos x:%d y:%d iHeight:%d iWidth:%d\n",
                startX.load(), startY.load(), b * h, b * w);
    fx3.WriteFPGAReg(camera299::kFpgaHold, 1);
    fx3.WriteSensorReg(camera299::kHold, 1);
    WriteSensorWide(fx3, camera299::kRowsSkipped, static_cast<uint32_t>((maxHeight - h) / 4), 2);
    WriteSensorWide(fx3, camera299::kFrameRowsA, static_cast<uint32_t>(h + 62), 2);
    WriteSensorWide(fx3, camera299::kFrameRowsB, static_cast<uint32_t>(h + 46), 2);
    WriteSensorWide(fx3, camera299::kWindowEnd, static_cast<uint32_t>(vuv299Window(startX, w).end),
                    2);
    camera299::sleepMs(10);
    fx3.WriteSensorReg(camera299::kHold, 0);
    WriteFpgaWide(fx3, camera299::kFpgaHeight, static_cast<uint32_t>(b * h), 2);
    WriteFpgaWide(fx3, camera299::kFpgaWidth, static_cast<uint32_t>(b * w), 2);
    fx3.WriteFPGAReg(camera299::kFpgaHold, 0);
}

bool CCamera299C::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    // A running capture reads frames of the size it started with: it is
    // stopped around the change and started again.
    return ChangeFormat(
        *this, [&] { return WindowFits(*this, w, h, b, type); },
        [&] {
            auto lock = LockControls();
            if (!AcceptCentredWindow(*this, w, h, b, type)) {
                return false;
            }
            // 16-bit output is chosen only for kOutputWide32 and kOutputRaw16.
            output16Bit = type == kOutputWide32 || type == kOutputRaw16;
            WriteOutputMode();
            Cam_SetResolution();
            // Line length and exposure are redone because both depend on rows, columns and output
            // width.
            SetFPSPerc(bandwidthPercent, autoBandwidth);
            SetExp(exposureUs, autoExposure);
            return true;
        });
}

// After PlaceWindowStart, the window is written from x and the stored width, so x 100 gives start
// 144. The start row is y / 4, so y 400 gives 100.
bool CCamera299C::SetStartPos(int32_t x, int32_t y) {
    auto lock = LockControls();
    PlaceWindowStart(*this, x, y);
    const int32_t h = height;
    const Vuv299Window window = vuv299Window(x, width);
    fx3.WriteSensorReg(camera299::kHold, 1);
    fx3.WriteSensorReg(camera299::kWindowSetA, 1);
    fx3.WriteSensorReg(camera299::kWindowSetB, 1);
    WriteSensorWide(fx3, camera299::kWindowStart, static_cast<uint32_t>(window.start), 2);
    WriteSensorWide(fx3, camera299::kWindowEnd, static_cast<uint32_t>(window.end), 2);
    camera299::sleepMs(10);
    WriteSensorWide(fx3, camera299::kStartRow, static_cast<uint32_t>(y / 4), 2);
    WriteSensorWide(fx3, camera299::kRowsSkipped, static_cast<uint32_t>((maxHeight - h) / 4), 2);
    fx3.WriteSensorReg(camera299::kHold, 0);
    return true;
}

// The clamped value is what gets stored. Only the low byte of the digital step count is written.
bool CCamera299C::SetGain(int32_t value, bool autoGainOn) {
    auto lock = LockControls();
    value = std::clamp(value, limits.gainMin, limits.gainMax);
    gain = value;
    autoGain = autoGainOn;
    const Vuv299GainSplit split = vuv299GainSplit(value);
    fx3.WriteSensorReg(camera299::kHold, 1);
    WriteSensorWide(fx3, camera299::kAnalogGain, static_cast<uint32_t>(split.analog), 2);
    fx3.WriteSensorReg(camera299::kDigitalGain, static_cast<uint8_t>(split.digital));
    fx3.WriteSensorReg(camera299::kHold, 0);
    DebugPrintf("SetGain", "Gain digital:%d Analog:%d \n", split.digital, split.analog);
    return true;
}

// Only the low 8 bits reach the black-level register (300 writes 44), while brightness keeps the
// full value. The result is that of the black-level write alone.
bool CCamera299C::SetBrightness(int32_t value) {
    auto lock = LockControls();
    brightness = value;
    fx3.WriteSensorReg(camera299::kHold, 1);
    const bool written =
        fx3.WriteSensorReg(camera299::kBlackLevel, static_cast<uint8_t>(value & 0xFF));
    fx3.WriteSensorReg(camera299::kHold, 0);
    return written;
}

void CCamera299C::SetWB(int32_t red, int32_t blue, bool autoWb) {
    ApplyFpgaWhiteBalance(*this, red, blue, autoWb);
}

// Rewrites the output mode, clock, line length and exposure in that order, then brightness.
bool CCamera299C::SetHighSpeedMode(bool on) {
    auto lock = LockControls();
    highSpeed = on;
    WriteOutputMode();
    SelectClock();
    SetFPSPerc(bandwidthPercent, autoBandwidth);
    SetExp(exposureUs, autoExposure);
    SetBrightness(brightness);
    return true;
}

// At bin 1 or 2 only the flag changes and nothing is written; Rows and Columns pick it up at the
// next timing calculation.
bool CCamera299C::SetHardwareBin(bool on) {
    if (bin < 3) {
        hardwareBin = on;
        return true;
    }
    return ReconfigureHardwareBin(*this, on);
}

// Rows is read first. On entering long mode the current lineLength is saved, and the restore
// callback puts it back, so savedLineLength_ stays 0 until the first long exposure.
bool CCamera299C::SetExp(uint64_t us, bool autoExp) {
    auto lock = LockControls();
    const int32_t lines = Rows();
    autoExposure = autoExp;
    const SensorExposure exposure = ClampSensorExposure(us, limits, camera299::kLongFromUs);
    exposureUs = exposure.us;
    SwitchLongExposureMode(
        *this, exposure.longMode, camera299::kFpgaRun, camera299::kFpgaTriggered,
        [this] { lineLength = savedLineLength_; },
        [this](bool entering) {
            if (entering) {
                savedLineLength_ = lineLength;
            }
        });

    // The line time is taken after the mode switch because restoring can change lineLength.
    const float lineUs = LineUs();
    // The line time is kept in single precision; the sums around it run in double,
    // so the register values do not depend on float rounding of long exposures.
    const auto frameTime = static_cast<int32_t>(
        static_cast<double>(static_cast<float>(lines + camera299::kFrameExtraLines) * lineUs) +
        camera299::kExposureOffsetUs);
    frameTimeUs = frameTime;
    CalcMaxFPS();

    // m counts the exposure after the offset in pairs of lines. With 1080 rows and a 10 us line,
    // the frame is 11433 us. An exposure of 5000 us gives m 249, VMAX (1080 + 110) / 2 = 595 and
    // SHS 346. An exposure of 20000 us exceeds the frame, so VMAX stretches to 999 + 25 = 1024
    // with SHS 25.
    const auto m = static_cast<int64_t>(
        (static_cast<double>(exposure.us) - camera299::kExposureOffsetUs) / lineUs * 0.5);
    int64_t vmax = 0;
    int64_t shs = 0;
    if (exposure.us > static_cast<uint64_t>(frameTime)) {
        vmax = m + camera299::kLongShs;
        shs = camera299::kLongShs;
    } else {
        vmax = (lines + 110) / 2;
        // With m 0, SHS is held one line below VMAX.
        shs = m == 0 ? vmax - 1 : vmax - m;
    }
    // Capped at 0xFFFFF. exposureReg is VMAX - SHS - 1, which is 248 and 998 in the examples
    // above.
    vmax = std::min<int64_t>(vmax, camera299::kMaxVmax);
    exposureReg = static_cast<int32_t>(vmax - shs - 1);
    DebugPrintf("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d mode:%d timeus:%d\n",
                static_cast<uint32_t>(vmax), static_cast<uint32_t>(shs),
                static_cast<double>(lineUs), frameTime, longExpMode ? 1 : 0,
                static_cast<int32_t>(exposure.us));

    // VMAX is written as three bytes and SHS as two; the result is that of the final hold release.
    fx3.WriteSensorReg(camera299::kHold, 1);
    WriteSensorWide(fx3, camera299::kVmax, static_cast<uint32_t>(vmax), 3);
    WriteSensorWide(fx3, camera299::kShs, static_cast<uint32_t>(shs), 2);
    WriteSensorWide(fx3, camera299::kExposureExtra, 0, 2);
    return fx3.WriteSensorReg(camera299::kHold, 0);
}

// Returns false without writing while cmosClock is below kClockKHz. Switching automatic bandwidth
// on when it was off resets the percent to the default.
bool CCamera299C::SetFPSPerc(int32_t percent, bool autoFps) {
    auto lock = LockControls();
    const int32_t rows = Rows();
    const int32_t columns = Columns();
    const int32_t clock = cmosClock;
    if (clock < vuv299::kClockKHz) {
        return false;
    }
    percent = std::clamp(percent, limits.bandwidthMin, limits.bandwidthMax);
    if (autoFps && !autoBandwidth) {
        percent = vuv299::kBandwidthPercent;
    }
    bandwidthPercent = percent;
    autoBandwidth = autoFps;
    // The target fps is the bandwidth share divided by the bytes in a frame, and the line length
    // makes rows + 62 lines last one frame. For example, USB 3 at 80 percent, 8-bit, 1080 x 1920
    // gives 88.7 fps and 11270 us per frame. That is 9.87 us per line, so lineLength is about 986
    // at cmosClock 50000.
    const double rate = usb3HostFlag_ ? camera299::kUsb3Rate : camera299::kUsb2Rate;
    const double fps = rate * percent * 10.0 / (output16Bit ? 2 : 1) / rows / columns;
    const auto computed = static_cast<int64_t>(
        clock * (1000000.0 / fps / (rows + camera299::kFrameExtraLines) * 2) / 1000);
    // Clamped so the 16-bit registers cannot wrap.
    const auto length =
        static_cast<uint16_t>(std::clamp<int64_t>(computed, vuv299::kMinLineLength, 0xFFFF));
    lineLength = length;
    fx3.WriteSensorReg(camera299::kHold, 1);
    for (const uint16_t pair : camera299::kLineLengthPairs) {
        WriteSensorWide(fx3, pair, length, 2);
    }
    fx3.WriteSensorReg(camera299::kHold, 0);
    DebugPrintf("SetFPSPerc", "clk:%d fps:%2.2f  value:%d pkg:%d \n", clock, fps, percent,
                static_cast<int32_t>(length));
    // VMAX and SHS are counted in lines, whose length just changed.
    SetExp(exposureUs, autoExposure);
    CalcMaxFPS();
    return true;
}

// A frame time of 0 or less leaves the previous figures. Otherwise 11433 us gives 87.5 fps, and
// 1080 x 1920 x 87.5 / 1000000 gives 181 MB/s at 8 bits; 16-bit output doubles it.
void CCamera299C::CalcMaxFPS() {
    const int32_t frameTime = frameTimeUs;
    if (frameTime <= 0) {
        return;
    }
    const float fps = 1000000.0f / static_cast<float>(frameTime);
    const float rate = static_cast<float>(Rows()) * static_cast<float>(Columns()) *
                       (output16Bit ? 2.0f : 1.0f) * fps / 1000000.0f;
    maxFps_ = fps;
    dataRateMBs_ = rate;
    DebugPrintf("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f framelen:%dms  pkg:%d \n",
                cmosClock.load(), static_cast<double>(rate), static_cast<double>(fps),
                frameTime / 1000, static_cast<int32_t>(lineLength.load()));
}

bool CCamera299C::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    return OutputFrame(buffer, length, waitMs);
}

float CCamera299C::GetTemperature() {
    return ReadSensorTemperature(*this);
}
