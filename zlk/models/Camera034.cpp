/*
 * Drives the daz034 row's colour USB 2 camera. The constructor seeds the controls from the row's
 * defaults. InitCamera sends the clock and bit-depth commands, replays the set-up table and then
 * pushes each stored control to the sensor. Sensor commands go through RunSensorCommand, which
 * writes the command register and polls it until the busy bit clears; ChangeConfigState is built
 * on it. Line length, clock and exposure are coupled: SetFPSPerc derives the line length from the
 * window and bandwidth, ApplyExp derives the exposure register from line length and clock and may
 * switch to the slow clock or the long mode, and Cam_SetResolution reapplies both after a window
 * change.
 */
#include "zlk/models/Camera034.h"

#include <algorithm>
#include <chrono>

#include "support/Clock.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/ControllerImageOpen.h"

namespace camera034 {

// Controller command that SetResolution sends to leave the long-exposure mode before the window is
// rewritten.
constexpr uint8_t kStopLongExposure = 0xAF;
// Pause taken before the 16-bit command, only when no capture was running at the start of
// SetResolution.
constexpr int64_t kBitDepthPauseMs = 200;
// Pause after leaving the long mode, before Cam_SetResolution rewrites the window.
constexpr int64_t kLongModeWindowPauseMs = 500;
// Pause after the exposure register is set for the long mode; ApplyExp releases the control lock
// before taking it.
constexpr int64_t kEnterLongPauseMs = 100;
// ChangeConfigState: the state asked for (high byte of the parameter), the one
// the sensor then reports, and the result code that asks again.
constexpr uint16_t kStateParameter = 0x2800;
constexpr uint16_t kRunningState = 0x31;
constexpr uint16_t kAskAgain = 9;
// How many get-state polls ChangeConfigState makes while the sensor answers kAskAgain before it
// gives up with kStillBusy.
constexpr int32_t kStateTries = 100;
// ChangeConfigState's own result codes. kStillBusy means a command stayed busy or the tries ran
// out; kWrongState means the reported state was not kRunningState.
constexpr int32_t kStillBusy = 6;
constexpr int32_t kWrongState = 12;

void waitMs(int64_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms));
}

}  // namespace camera034

// Every control gets a value from the row's limits, with a 48 MHz clock, 80 % bandwidth and line
// length 938. LoadSetting runs last, after all of these are in place.
CCamera034C::CCamera034C() : CCameraBase(daz034::kInfo, kUsb3ColourOutput) {
    DebugPrintf("CCamera034C", "CCAMERA::CCAMERA()\n");
    width = maxWidth;
    height = maxHeight;
    longExpMode = false;
    exposureUs = static_cast<uint64_t>(daz034::kLimits.exposureDefault);
    gain = daz034::kLimits.gainDefault;
    gamma = daz034::kLimits.gammaDefault;
    brightness = daz034::kLimits.brightnessDefault;
    wbRed = daz034::kLimits.wbRedDefault;
    wbBlue = daz034::kLimits.wbBlueDefault;
    cmosClock = 48;
    bandwidthPercent = 80;
    autoBandwidth = false;
    lineLength = 938;
    LoadSetting();
}

CCamera034C::~CCamera034C() {
    DebugPrintf("~CCamera034C", "CCAMERA::~CCAMERA()\n");
    CloseCamera();
    StopThreads();
}

bool CCamera034C::OpenCamera(int32_t instance) {
    return OpenLoadingControllerImage(*this, instance, daz034::kFirmware);
}

std::optional<uint16_t> CCamera034C::RunSensorCommand(uint16_t command) {
    auto lock = LockControls();
    fx3.WriteCameraRegister(daz034::kCommandRegister, command);
    // The loop has no pause between reads. A read that fails counts as busy, as does one with the
    // busy bit set; after kBusyReads such reads the result is empty.
    for (int32_t read = 0; read < daz034::kBusyReads; ++read) {
        uint16_t value = daz034::kBusy;
        if (fx3.ReadCameraRegister(daz034::kCommandRegister, &value) &&
            (value & daz034::kBusy) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// Replays the set-up table in order. setUpKind(i) decides, by the entry's position, whether it is
// a pause in ms, a sensor command, or a byte or word register write. Command result codes are
// dropped. The lock is taken for each write, never across a pause.
void CCamera034C::SendSetUpTable() {
    for (size_t i = 0; i < daz034::kSetUp.size(); ++i) {
        const daz034::SetUpEntry& entry = daz034::kSetUp[i];
        switch (daz034::setUpKind(i)) {
            case daz034::SetUpKind::wait:
                camera034::waitMs(entry.value);
                break;
            case daz034::SetUpKind::command:
                RunSensorCommand(entry.value);
                break;
            case daz034::SetUpKind::byte: {
                auto lock = LockControls();
                // Only the low byte of the entry's value is sent.
                fx3.WriteCameraRegisterByte(entry.reg, static_cast<uint8_t>(entry.value & 0xFF));
                break;
            }
            case daz034::SetUpKind::word: {
                auto lock = LockControls();
                fx3.WriteCameraRegister(entry.reg, entry.value);
                break;
            }
        }
    }
}

// The clock and 8-bit commands and the set-up table reach the sensor before the state change. The
// stored controls are pushed afterwards, each setter taking the control lock itself, so the sensor
// ends up matching the stored fields.
bool CCamera034C::InitCamera() {
    if (!PrepareInit()) {
        return false;
    }
    // The capture thread runs the shared USB 2 capture loop with this row's capture description.
    workingFunc = [](CCameraBase* camera) { RunUsb2Capture(*camera, daz034::kCapture); };
    cmosClock = 48;
    fx3.SendCMD(daz034::kClock48);
    fx3.SendCMD(daz034::kEightBit);
    SendSetUpTable();
    // A sensor that does not reach its running state still streams.
    ChangeConfigState();
    SetGain(gain, autoGain);
    SetGamma(gamma);
    SetWB(wbRed, wbBlue, autoWhiteBalance);
    SetBrightness(brightness);
    SetFPSPerc(bandwidthPercent, autoBandwidth);
    // The readout register is written last, under the lock.
    auto lock = LockControls();
    fx3.WriteCameraRegister(daz034::kReadout, daz034::kReadoutNormal);
    return true;
}

// The requested state goes into the parameter register before the set-state command, and only a
// zero result from that command starts the polling. Each poll answering kAskAgain is retried. On a
// zero answer the state is the high byte of the parameter register, so 0x3105 >> 8 = 0x31 gives 0.
int32_t CCamera034C::ChangeConfigState() {
    auto lock = LockControls();
    fx3.WriteCameraRegister(daz034::kCommandParameter, camera034::kStateParameter);
    const std::optional<uint16_t> set = RunSensorCommand(daz034::kSetState);
    if (!set) {
        return camera034::kStillBusy;
    }
    if (*set != 0) {
        return *set;
    }
    for (int32_t attempt = 0; attempt < camera034::kStateTries; ++attempt) {
        const std::optional<uint16_t> got = RunSensorCommand(daz034::kGetState);
        if (!got) {
            return camera034::kStillBusy;
        }
        if (*got == camera034::kAskAgain) {
            continue;
        }
        if (*got != 0) {
            return *got;
        }
        uint16_t state = 0;
        // If this read fails, state stays 0. Its high byte is then not kRunningState, which gives
        // kWrongState.
        fx3.ReadCameraRegister(daz034::kCommandParameter, &state);
        return state >> 8 == camera034::kRunningState ? 0 : camera034::kWrongState;
    }
    return camera034::kStillBusy;
}

// Writes a window starting at startX/startY that spans bin*width columns and bin*height rows, with
// inclusive end registers. For example, bin 2, height 480 and startY 10 give row end 10 + 960 - 1
// = 969. withLines also writes the frame length as the binned rows plus kBlankLines. Both callers
// hold the control lock.
void CCamera034C::WriteWindow(bool withLines) {
    const int32_t b = bin;
    const int32_t x = startX;
    const int32_t y = startY;
    fx3.WriteCameraRegister(daz034::kRowStart, static_cast<uint16_t>(y));
    fx3.WriteCameraRegister(daz034::kColumnStart, static_cast<uint16_t>(x));
    if (withLines) {
        fx3.WriteCameraRegister(daz034::kFrameLines,
                                static_cast<uint16_t>(b * height + daz034::kBlankLines));
    }
    fx3.WriteCameraRegister(daz034::kRowEnd, static_cast<uint16_t>(y + b * height - 1));
    fx3.WriteCameraRegister(daz034::kColumnEnd, static_cast<uint16_t>(x + b * width - 1));
}

// If a capture is marked running, the stream is stopped first. The window, with its frame length,
// is written under the lock. Line length and exposure are recomputed after the lock is released,
// because those setters take it themselves and entering the long mode pauses.
bool CCamera034C::Cam_SetResolution() {
    DebugPrintf("Cam_SetResolution", "SetResolution!\n");
    if (!fx3.connected) {
        return false;
    }
    {
        auto lock = LockControls();
        if (captureRunning) {
            fx3.SendCMD(daz034::kStopStream);
        }
        WriteWindow(true);
    }
    SetFPSPerc(bandwidthPercent, autoBandwidth);
    SetExp(exposureUs, autoExposure);
    return true;
}

// Rejects bin below 1, sizes outside the sensor, types outside 0..kOutputRaw16, and frames whose
// binned pixel count is not a multiple of 1024. The products are 64-bit. For example, 640x480 bin
// 1 gives 307200 = 300*1024 and passes; 100x100 gives 10000 and fails.
bool CCamera034C::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    const int64_t columns = int64_t{b} * w;
    const int64_t rows = int64_t{b} * h;
    if (b < 1 || columns > maxWidth || rows <= 0 || columns <= 0 || type < 0 ||
        type > kOutputRaw16 || rows > maxHeight || (columns * rows) % 1024 != 0) {
        return false;
    }
    // Read before Reconfigure runs the change, so the 16-bit pause below depends on the state at
    // the call.
    const bool wasCapturing = captureRunning;
    // The frame size changes: a running capture stops for the change and starts
    // again as it ran.
    Reconfigure([&] {
        const bool sixteen = type == kOutputWide32 || type == kOutputRaw16;
        {
            auto lock = LockControls();
            width = w;
            height = h;
            bin = b;
            outputImgType = type;
            // Centres the window. For example, a maxWidth of 1280 with 640 binned columns gives
            // startX 320.
            startX = static_cast<int32_t>((maxWidth - columns) / 2);
            startY = static_cast<int32_t>((maxHeight - rows) / 2);
            if (cutDark) {
                AdjustDarkBuff();
            }
            output16Bit = sixteen;
        }
        if (sixteen && !wasCapturing) {
            camera034::waitMs(camera034::kBitDepthPauseMs);
        }
        fx3.SendCMD(sixteen ? daz034::kSixteenBit : daz034::kEightBit);
        // In the long mode, the controller is told to leave it and is given the pause before the
        // window is rewritten. The flag is false in the meantime, so an ApplyExp reached through
        // Cam_SetResolution does not return early. It is then set again.
        if (longExpMode) {
            longExpMode = false;
            fx3.SendCMD(camera034::kStopLongExposure);
            camera034::waitMs(camera034::kLongModeWindowPauseMs);
            Cam_SetResolution();
            longExpMode = true;
        } else {
            Cam_SetResolution();
        }
    });
    return true;
}

// Moves the window without changing its size. Under the lock, a running stream is stopped, the
// start and end registers are rewritten without the frame length, and the stream is started again.
bool CCamera034C::SetStartPos(int32_t x, int32_t y) {
    auto lock = LockControls();
    if (width == maxWidth && height == maxHeight) {
        return true;
    }
    StoreStartPos(x, y);
    const bool capturing = captureRunning;
    if (capturing) {
        fx3.SendCMD(daz034::kStopStream);
    }
    WriteWindow(false);
    if (capturing) {
        fx3.SendCMD(daz034::kStartStream);
    }
    return true;
}

bool CCamera034C::SetGain(int32_t value, bool autoGainOn) {
    auto lock = LockControls();
    autoGain = autoGainOn;
    // The clamped value is stored, not the requested one.
    gain = std::clamp(value, daz034::kLimits.gainMin, daz034::kLimits.gainMax);
    // While capturing the automatic thread applies it.
    return captureRunning ? true : ApplyGain();
}

// Derives one factor x from the gain and writes it, encoded, to both green registers. Red and blue
// are x scaled by their white-balance values. The result is that of the blue write. The skip
// applies only during a capture outside the long mode, so outside a capture every call writes.
bool CCamera034C::ApplyGain() {
    auto lock = LockControls();
    const int32_t g = gain;
    if (g == lastGain_ && !longExpMode && captureRunning) {
        return true;
    }
    const float x = daz034::gainFactor(g);
    const uint16_t green = daz034::encodeGain(x);
    const float red = daz034::colourFactor(wbRed, x);
    const float blue = daz034::colourFactor(wbBlue, x);
    fx3.WriteCameraRegister(daz034::kGreenGain1, green);
    fx3.WriteCameraRegister(daz034::kGreenGain2, green);
    fx3.WriteCameraRegister(daz034::kRedGain, daz034::encodeGain(red));
    const bool written = fx3.WriteCameraRegister(daz034::kBlueGain, daz034::encodeGain(blue));
    DebugPrintf("SetGain", "Gain red:%f blue:%f Gain blue:%f\n", static_cast<double>(red),
                static_cast<double>(x), static_cast<double>(blue));
    lastGain_ = g;
    return written;
}

// Stores the automatic flag; the balance itself is written at once by SetRGBBalance, even while
// capturing.
void CCamera034C::SetWB(int32_t red, int32_t blue, bool autoWb) {
    autoWhiteBalance = autoWb;
    SetRGBBalance(red, blue);
}

// Only red and blue are written. Their factors also depend on the current gain factor, so
// ApplyGain rewrites them whenever the gain is applied.
void CCamera034C::SetRGBBalance(int32_t red, int32_t blue) {
    auto lock = LockControls();
    wbRed = std::clamp(red, daz034::kLimits.wbMin, daz034::kLimits.wbMax);
    wbBlue = std::clamp(blue, daz034::kLimits.wbMin, daz034::kLimits.wbMax);
    const float x = daz034::gainFactor(gain);
    const float r = daz034::colourFactor(wbRed, x);
    const float b = daz034::colourFactor(wbBlue, x);
    fx3.WriteCameraRegister(daz034::kRedGain, daz034::encodeGain(r));
    fx3.WriteCameraRegister(daz034::kBlueGain, daz034::encodeGain(b));
    DebugPrintf("SetRGBBalance", "Gain red:%f blue:%f Gain blue:%f\n", static_cast<double>(r),
                static_cast<double>(x), static_cast<double>(b));
}

// The value is not clamped. It is multiplied by 16 and truncated to 16 bits, so 10 writes 160.
bool CCamera034C::SetBrightness(int32_t value) {
    auto lock = LockControls();
    brightness = value;
    return fx3.WriteCameraRegister(daz034::kBlackLevel, static_cast<uint16_t>(value * 16));
}

bool CCamera034C::SetExp(uint64_t us, bool autoExp) {
    {
        auto lock = LockControls();
        autoExposure = autoExp;
        exposureUs = std::clamp(us, static_cast<uint64_t>(daz034::kLimits.exposureMin),
                                static_cast<uint64_t>(daz034::kLimits.exposureMax));
        // While capturing the automatic thread applies it.
        if (captureRunning) {
            return true;
        }
    }
    // Without the lock: entering the long mode pauses.
    return ApplyExp();
}

bool CCamera034C::ApplyExp() {
    auto lock = LockControls();
    // Seeded on the first call, so the restore path below always has a saved length.
    if (!savedLineLength_) {
        savedLineLength_ = lineLength;
    }
    const uint64_t us = exposureUs;
    if ((us == lastExposureUs_ && captureRunning) || longExpMode) {
        return true;
    }
    // From kSlowFromUs on, the clock drops to 24 MHz and the line stretches to kSlowLine, with the
    // previous length saved. Below it, a slow line is undone: 48 MHz again, SetFPSPerc recomputes,
    // and then the saved length is stored and written.
    if (us >= daz034::kSlowFromUs) {
        if (lineLength != daz034::kSlowLine) {
            DebugPrintf("SetExp", "exp > 600ms Set slowest speed\n");
            fx3.SendCMD(daz034::kClock24);
            cmosClock = 24;
            savedLineLength_ = lineLength;
            lineLength = daz034::kSlowLine;
            fx3.WriteCameraRegister(daz034::kLineLength, daz034::kSlowLine);
        }
    } else if (lineLength == daz034::kSlowLine) {
        DebugPrintf("SetExp", "exp < 500ms recover speed\n");
        fx3.SendCMD(daz034::kClock48);
        cmosClock = 48;
        SetFPSPerc(bandwidthPercent, autoBandwidth);
        lineLength = *savedLineLength_;
        fx3.WriteCameraRegister(daz034::kLineLength, *savedLineLength_);
    }
    // A line length of 0 is treated as 1, so the division below never divides by zero.
    const uint64_t line = std::max<uint16_t>(lineLength, 1);
    uint64_t v = (static_cast<uint64_t>(cmosClock) * us - daz034::kExposureTicks) / line;
    v = std::max<uint64_t>(v, 1);
    exposureReg = static_cast<int32_t>(std::min<uint64_t>(v, INT32_MAX));
    DebugPrintf("SetExp", "set exp:0x%x mode:%d timeus:%d\n", static_cast<uint32_t>(v),
                longExpMode ? 1 : 0, static_cast<int32_t>(us));
    // When the value is beyond what the 16-bit register holds, or the time is above kLongAboveUs,
    // the register gets kLongModeLines and the long mode starts. The lock is released before the
    // pause.
    if (v > 0xFFFF || us > daz034::kLongAboveUs) {
        fx3.WriteCameraRegister(daz034::kExposure, daz034::kLongModeLines);
        longExpMode = true;
        lastExposureUs_ = us;
        lock.unlock();
        camera034::waitMs(camera034::kEnterLongPauseMs);
        DebugPrintf("SetExp", "-----Enter long exp mode\n");
        return true;
    }
    const bool result = fx3.WriteCameraRegister(daz034::kExposure, static_cast<uint16_t>(v));
    lastExposureUs_ = us;
    return result;
}

// The line length in pixel clocks is the frame's bytes (w*h*bin²*bytes per pixel) times the clock,
// scaled by 100/35.5/bandwidth, plus kFrameTicks, divided over the frame's lines. It is never
// below bin*width + kFrameTicks.
bool CCamera034C::SetFPSPerc(int32_t percent, bool autoFps) {
    auto lock = LockControls();
    // On the slow clock (from 600 ms on) the line stays the longest; a line
    // worked out here would keep the clock slow once the exposure drops.
    if (exposureUs >= daz034::kSlowFromUs) {
        return false;
    }
    const int32_t p =
        std::clamp(percent, daz034::kLimits.bandwidthMin, daz034::kLimits.bandwidthMax);
    // Asking for automatic while it is off picks 80 %; otherwise the clamped percentage is used.
    const int32_t bandwidth = autoFps && !autoBandwidth ? 80 : p;
    bandwidthPercent = bandwidth;
    // This model has no automatic bandwidth.
    autoBandwidth = false;
    const double b = bin;
    const double w = width;
    const double h = height;
    const double clock = cmosClock;
    const double s = output16Bit ? 2 : 1;
    const double lines = b * h + daz034::kBlankLines;
    const double raw =
        (w * h * b * b * clock * s * 100 / 35.5 / bandwidth + daz034::kFrameTicks) / lines;
    const auto line = static_cast<uint16_t>(
        std::max<int64_t>(static_cast<int64_t>(raw), bin * width + daz034::kFrameTicks));
    lineLength = line;
    // The register takes half of the stored line length.
    fx3.WriteCameraRegister(daz034::kLineLength, static_cast<uint16_t>(line / 2));
    const double fps = clock * 1e6 / (lines * line - daz034::kFrameTicks);
    DebugPrintf("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f  value:%d pkg:%x \n",
                static_cast<int32_t>(cmosClock), fps, b * h * b * w * s * fps / 1e6, p, line);
    // The exposure register is recomputed for the new line from the stored exposure and clamped to
    // 1..kSlowLine.
    uint64_t v = (static_cast<uint64_t>(cmosClock) * exposureUs - daz034::kExposureTicks) / line;
    v = std::clamp<uint64_t>(v, 1, daz034::kSlowLine);
    exposureReg = static_cast<int32_t>(v);
    fx3.WriteCameraRegister(daz034::kExposure, static_cast<uint16_t>(v));
    return true;
}

void CCamera034C::AutoThreadPass() {
    // Exposure comes first; it may release the lock and pause when entering the long mode.
    ApplyExp();
    ApplyGain();
}

bool CCamera034C::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    return OutputUsb2Frame(buffer, length, waitMs, daz034::kOutput);
}
