/*
 * Drives a mono sensor camera opened through OpenLoadingControllerImage with dod130::kFirmware,
 * with hardware binning always off. Its clock is 48 or 24 MHz, chosen by controller commands from
 * the high-speed flag, a bandwidth value of 2 or 1, or 16-bit output, and each clock change runs
 * SetExp again because exposure rows depend on the clock. SetExp enters a long-exposure mode for
 * exposures too long for the register, and while that flag is set it writes no exposure. Automatic
 * black level is armed by SetGain or SetBLOffset, and BlackLevelStep freezes it into fixed offsets
 * once enough frame time is counted.
 */
#include "zlk/models/Camera130.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "support/Clock.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/ControllerImageOpen.h"

namespace camera130 {

// Sent by SetResolution to leave long-exposure mode before the window is written again.
constexpr uint8_t kStopLongExposure = 0xAF;

// Registers the set-up writes once.
struct SetUpWrite {
    uint16_t reg;
    uint16_t value;
};
// Written under the lock in InitCamera, after the firmware check and before gain and exposure.
constexpr std::array<SetUpWrite, 5> kSetUp{{
    {0x29, 0},
    {0x3F, 3},
    {0x40, 6},
    {0x4A, 0x60},
    {0x4E, 0x0C},
}};

// Pause after a bit-depth change; on the 8-bit path only when a capture was running.
constexpr int64_t kBitDepthPauseMs = 200;
// Pause after leaving long-exposure mode, before the sensor restarts and the window is written.
constexpr int64_t kLongModeWindowPauseMs = 500;
// The calibration freezes once more than this many milliseconds were counted.
constexpr int32_t kCalibrationMs = 800;

void waitMs(int64_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms));
}

// Sign-extends to 16 bits: -3 becomes 0xFFFD, 5 stays 0x0005.
uint16_t wide(int8_t offset) {
    return static_cast<uint16_t>(static_cast<int16_t>(offset));
}

}  // namespace camera130

CCamera130M::CCamera130M() : CCameraBase(dod130::kInfo, kUsb3MonoOutput) {
    DebugPrintf("CCamera130M", "CCAMERA::CCAMERA()\n");
    width = maxWidth;
    height = maxHeight;
    exposureUs = static_cast<uint64_t>(dod130::kLimits.exposureDefault);
    gain = dod130::kLimits.gainDefault;
    gamma = dod130::kLimits.gammaDefault;
    cmosClock = 48;
    highSpeed = true;
    bandwidthPercent = dod130::kLimits.bandwidthMax;
    autoBlackLevel = true;
    phaseEE = 0;
    phaseOO = 0;
    phaseEO = 0;
    phaseOE = 0;
    // Runs after the defaults, so stored settings replace them.
    LoadSetting();
    // The sensor cannot bin: a stored flag would size frames without their bin.
    hardwareBin = false;
}

CCamera130M::~CCamera130M() {
    DebugPrintf("~CCamera130M", "CCAMERA::~CCAMERA()\n");
    CloseCamera();
    StopThreads();
}

bool CCamera130M::OpenCamera(int32_t instance) {
    return OpenLoadingControllerImage(*this, instance, dod130::kFirmware);
}

bool CCamera130M::InitCamera() {
    if (!PrepareInit()) {
        return false;
    }
    workingFunc = [](CCameraBase* camera) { RunUsb2Capture(*camera, dod130::kCapture); };
    {
        auto lock = LockControls();
        uint8_t version = 0;
        // version starts at 0, so a read that leaves it untouched treats the controller as old and
        // keeps output at 8 bits.
        fx3.GetFirmwareVer(&version);
        // Older controllers cannot send 16-bit frames.
        if (version <= 1) {
            output16Bit = false;
        }
        for (const camera130::SetUpWrite& w : camera130::kSetUp) {
            fx3.WriteCameraRegister(w.reg, w.value);
        }
    }
    // SetGain picks its step table from output16Bit, so it must follow the firmware check above.
    SetBLOffset(autoBlackLevel, phaseEE, phaseOO, phaseEO, phaseOE);
    SetGain(gain, autoGain);
    SetExp(exposureUs, autoExposure);
    SetGamma(gamma);
    // SendClock ends with SetExp, so the exposure rows match the clock it sends.
    SendClock();
    return true;
}

// Only 48 and 24 have commands; any other cmosClock sends nothing and leaves the exposure as it
// is.
void CCamera130M::SendClock() {
    if (cmosClock == 48) {
        fx3.SendCMD(dod130::kClock48);
    } else if (cmosClock == 24) {
        fx3.SendCMD(dod130::kClock24);
    } else {
        return;
    }
    SetExp(exposureUs, autoExposure);
}

bool CCamera130M::ApplyROI() {
    auto lock = LockControls();
    if (!fx3.connected) {
        return false;
    }
    // Start registers take the window origin plus the sensor offsets; count registers take the
    // last index, e.g. bin 2 and height 480 write 959.
    fx3.WriteCameraRegister(dod130::kRowStart, static_cast<uint16_t>(startY + dod130::kRowOffset));
    fx3.WriteCameraRegister(dod130::kColumnStart,
                            static_cast<uint16_t>(startX + dod130::kColumnOffset));
    fx3.WriteCameraRegister(dod130::kRowCount, static_cast<uint16_t>(bin * height - 1));
    fx3.WriteCameraRegister(dod130::kColumnCount, static_cast<uint16_t>(bin * width - 1));
    // The result is that of the restart write alone.
    return fx3.WriteCameraRegister(dod130::kRestart, 1);
}

bool CCamera130M::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    const int64_t columns = int64_t{b} * w;
    const int64_t rows = int64_t{b} * h;
    // Binned columns and rows must fit the sensor and be positive, bin at least 1, and the type
    // within 0..kOutputRaw16.
    if (b < 1 || columns > maxWidth || rows <= 0 || columns <= 0 || type < 0 ||
        type > kOutputRaw16 || rows > maxHeight) {
        return false;
    }
    // Read before Reconfigure stops a running capture; ApplyBitDepth uses it to decide on the
    // 8-bit pause.
    const bool wasCapturing = captureRunning;
    // The frame size changes: a running capture stops for the change and starts
    // again as it ran.
    Reconfigure([&] {
        {
            auto lock = LockControls();
            width = w;
            height = h;
            bin = b;
            outputImgType = type;
            // The window is centred, rounding down: maxWidth 1280 and 640 columns give startX 320.
            startX = static_cast<int32_t>((maxWidth - columns) / 2);
            startY = static_cast<int32_t>((maxHeight - rows) / 2);
            if (cutDark) {
                AdjustDarkBuff();
            }
        }
        ApplyBitDepth(type == kOutputWide32 || type == kOutputRaw16, wasCapturing);
        // The window is written with the sensor restarted in normal read mode; the flag is set
        // again afterwards, so SetExp goes on treating exposures as long.
        if (longExpMode) {
            longExpMode = false;
            fx3.SendCMD(camera130::kStopLongExposure);
            camera130::waitMs(camera130::kLongModeWindowPauseMs);
            {
                auto lock = LockControls();
                fx3.WriteCameraRegister(dod130::kRestart, 1);
                fx3.WriteCameraRegister(dod130::kReadMode, dod130::kReadNormal);
            }
            ApplyROI();
            longExpMode = true;
        } else {
            ApplyROI();
        }
    });
    // True once the checks pass; ApplyROI's result is not returned.
    return true;
}

void CCamera130M::ApplyBitDepth(bool sixteen, bool wasCapturing) {
    output16Bit = sixteen;
    // 16-bit output moves to 24 MHz and recomputes exposure rows before the 16-bit command;
    // cmosClock stays 24, so a later 8-bit switch also sends 24 until SetHighSpeedMode or
    // SetFPSPerc picks 48.
    if (sixteen) {
        // 16-bit frames need the slow clock.
        fx3.SendCMD(dod130::kClock24);
        cmosClock = 24;
        SetExp(exposureUs, autoExposure);
        camera130::waitMs(camera130::kBitDepthPauseMs);
        fx3.SendCMD(dod130::kSixteenBit);
        return;
    }
    fx3.SendCMD(dod130::kEightBit);
    SendClock();
    if (wasCapturing) {
        camera130::waitMs(camera130::kBitDepthPauseMs);
    }
}

bool CCamera130M::SetStartPos(int32_t x, int32_t y) {
    auto lock = LockControls();
    // A full-frame window cannot move: true, with nothing stored or written.
    if (width == maxWidth && height == maxHeight) {
        return true;
    }
    StoreStartPos(x, y);
    fx3.WriteCameraRegister(dod130::kRowStart, static_cast<uint16_t>(y + dod130::kRowOffset));
    fx3.WriteCameraRegister(dod130::kColumnStart, static_cast<uint16_t>(x + dod130::kColumnOffset));
    return true;
}

bool CCamera130M::SetGain(int32_t value, bool autoGainOn) {
    auto lock = LockControls();
    autoGain = autoGainOn;
    value = std::clamp(value, dod130::kLimits.gainMin, dod130::kLimits.gainMax);
    // The top value takes the last step; others round steps x value / 100 to the nearest, e.g. 50
    // steps and value 50 give trunc(25.5) = 25.
    const int32_t steps = output16Bit ? dod130::kGainSteps16 : dod130::kGainSteps8;
    // 16-bit output: 99 lands one step above 100 (index 50 against 49).
    const auto index = value == dod130::kLimits.gainMax
                           ? steps - 1
                           : static_cast<int32_t>(steps * value / 100.0 + 0.5);
    const bool written =
        fx3.WriteCameraRegister(dod130::kGain, dod130::kGainTable[static_cast<size_t>(index)]);
    // With automatic black level each gain change restarts the calibration count and puts the
    // sensor back on automatic offsets.
    if (autoBlackLevel) {
        blTimerMs_ = 0;
        blPending_ = true;
        fx3.WriteCameraRegister(dod130::kBlackLevelControl, dod130::kBlackLevelAuto);
    }
    // A failed write leaves gain at 1, not the requested value.
    gain = written ? value : 1;
    return written;
}

bool CCamera130M::SetExp(uint64_t us, bool autoExp) {
    auto lock = LockControls();
    autoExposure = autoExp;
    us = std::clamp(us, static_cast<uint64_t>(dod130::kLimits.exposureMin),
                    static_cast<uint64_t>(dod130::kLimits.exposureMax));
    exposureUs = us;
    // At least one row, computed at the stored clock for the binned width.
    const uint32_t rows = std::max(dod130::exposureRows(cmosClock, us, bin * width), 1u);
    exposureReg = static_cast<int32_t>(rows);
    DebugPrintf("SetExp", "set exp:0x%x mode:%d timeus:%d\n", rows, longExpMode ? 1 : 0,
                static_cast<int32_t>(us));
    // Too many rows for the register, or above kLongAboveUs: the mode is entered once, with the 24
    // MHz command, and the exposure register is not written.
    if (rows > dod130::kMaxRows || us > dod130::kLongAboveUs) {
        if (!longExpMode) {
            // The capture restores the clock when it leaves the mode.
            fx3.SendCMD(dod130::kClock24);
            longExpMode = true;
            DebugPrintf("SetExp", "-----Enter long exp mode\n");
        }
        return true;
    }
    // While the flag is set a short exposure is only stored; the register is written only with the
    // flag clear.
    if (longExpMode) {
        return true;
    }
    return fx3.WriteCameraRegister(dod130::kExposure, static_cast<uint16_t>(rows));
}

bool CCamera130M::SetHighSpeedMode(bool on) {
    auto lock = LockControls();
    highSpeed = on;
    fx3.SendCMD(on ? dod130::kClock48 : dod130::kClock24);
    cmosClock = on ? 48 : 24;
    SetExp(exposureUs, autoExposure);
    return true;
}

// Only 1 (24 MHz) and 2 (48 MHz) pick a clock; any other value is still stored and returns false.
// The automatic flag is ignored.
bool CCamera130M::SetFPSPerc(int32_t percent, bool) {
    auto lock = LockControls();
    bandwidthPercent = percent;
    if (percent != 1 && percent != 2) {
        return false;
    }
    fx3.SendCMD(percent == 2 ? dod130::kClock48 : dod130::kClock24);
    cmosClock = percent == 2 ? 48 : 24;
    SetExp(exposureUs, autoExposure);
    return true;
}

// Only the automatic flag is stored; no white-balance register is written.
void CCamera130M::SetWB(int32_t, int32_t, bool autoWb) {
    autoWhiteBalance = autoWb;
}

// Callers hold the control lock; the stored phases take the given values whatever the writes
// return.
void CCamera130M::WriteFixedOffsets(int8_t ee, int8_t oo, int8_t eo, int8_t oe) {
    fx3.WriteCameraRegister(dod130::kOffsetEE, camera130::wide(ee));
    fx3.WriteCameraRegister(dod130::kOffsetOO, camera130::wide(oo));
    fx3.WriteCameraRegister(dod130::kOffsetEO, camera130::wide(eo));
    fx3.WriteCameraRegister(dod130::kOffsetOE, camera130::wide(oe));
    phaseEE = ee;
    phaseOO = oo;
    phaseEO = eo;
    phaseOE = oe;
}

bool CCamera130M::SetBLOffset(bool automatic, int8_t ee, int8_t oo, int8_t eo, int8_t oe) {
    auto lock = LockControls();
    autoBlackLevel = automatic;
    blTimerMs_ = 0;
    blPending_ = automatic;
    // Automatic: only the control register is written and its result returned, the given offsets
    // unused. Fixed: the result is the control write's, not the offsets'.
    if (automatic) {
        return fx3.WriteCameraRegister(dod130::kBlackLevelControl, dod130::kBlackLevelAuto);
    }
    const bool written =
        fx3.WriteCameraRegister(dod130::kBlackLevelControl, dod130::kBlackLevelFixed);
    WriteFixedOffsets(ee, oo, eo, oe);
    return written;
}

bool CCamera130M::GetBLOffset(bool* automatic, int8_t* ee, int8_t* oo, int8_t* eo, int8_t* oe) {
    auto lock = LockControls();
    *automatic = autoBlackLevel;
    struct Phase {
        uint16_t reg;
        int8_t stored;
        int8_t* out;
        const char* error;
    };
    const Phase phases[] = {
        {dod130::kOffsetEE, phaseEE, ee, "read ee error!"},
        {dod130::kOffsetOO, phaseOO, oo, "read oo error!"},
        {dod130::kOffsetEO, phaseEO, eo, "read eo error!"},
        {dod130::kOffsetOE, phaseOE, oe, "read oe error!"},
    };
    bool all = true;
    for (const Phase& p : phases) {
        uint16_t value = 0;
        // The offset is the register's low byte read as signed; a failed read returns the stored
        // phase and makes the result false.
        if (fx3.ReadCameraRegister(p.reg, &value)) {
            *p.out = static_cast<int8_t>(value & 0xFF);
        } else {
            *p.out = p.stored;
            DebugPrintf("GetBLOffset", "%s", p.error);
            all = false;
        }
    }
    return all;
}

void CCamera130M::BlackLevelStep(int64_t frameWaitMs) {
    // Does nothing until SetGain or SetBLOffset arms it.
    if (!blPending_) {
        return;
    }
    // Counts frame waits until more than 800 ms: with 100 ms waits the ninth call reaches 900 and
    // the tenth freezes the offsets.
    if (blTimerMs_ <= camera130::kCalibrationMs) {
        blTimerMs_ += static_cast<int32_t>(frameWaitMs);
        return;
    }
    auto lock = LockControls();
    bool automatic = false;
    int8_t ee = 0;
    int8_t oo = 0;
    int8_t eo = 0;
    int8_t oe = 0;
    // Failed reads fall back to the stored phases.
    GetBLOffset(&automatic, &ee, &oo, &eo, &oe);
    DebugPrintf("BlackLevel", "Get BL EE:%d OO:%d EO %d OE:%d\n", ee, oo, eo, oe);
    // Each pair takes the larger of its two offsets, so even phases share one value and odd phases
    // another.
    const int8_t even = std::max(ee, oo);
    const int8_t odd = std::max(eo, oe);
    // Frozen as fixed offsets; autoBlackLevel stays set, so the next gain change
    // arms the calibration again. Pending clears once the offsets are stored.
    fx3.WriteCameraRegister(dod130::kBlackLevelControl, dod130::kBlackLevelFixed);
    WriteFixedOffsets(even, even, odd, odd);
    blPending_ = false;
    DebugPrintf("BlackLevel", "Set BL OO:%d OE %d d1 %d d2 %d\n", oo, oe, std::abs(oo - oe),
                std::abs(ee - eo));
}

bool CCamera130M::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    // Frames go out through the USB 2 frame output with this model's output traits.
    return OutputUsb2Frame(buffer, length, waitMs, dod130::kOutput);
}
