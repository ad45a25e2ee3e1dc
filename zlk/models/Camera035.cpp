/*
 * Implements the ZLK035 family once for each row. The constructor seeds controls from the row's
 * limits and LoadSetting. InitCamera writes the fixed set-up pairs and pushes gain, exposure,
 * gamma, clock and white balance. The setters turn stored values into sensor registers under the
 * control lock, and ApplyROI writes the window with row blanking chosen from its width. Exposure
 * becomes a row count from the clock and RowClocks; counts that are too large set a long-exposure
 * flag that the capture routine acts on. Gain maps to an index into two tables, and the previous
 * index decides which register is reset when crossing between them.
 */
#include "zlk/models/Camera035.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "support/Clock.h"
#include "zlk/DebugPrint.h"

namespace camera035 {

// Sensor registers.
constexpr uint16_t kColumnStart = 1;
constexpr uint16_t kRowStart = 2;
constexpr uint16_t kRowCount = 3;
constexpr uint16_t kColumnCount = 4;
constexpr uint16_t kRowBlanking = 5;
constexpr uint16_t kReadMode = 7;
constexpr uint16_t kExposure = 0x0B;
constexpr uint16_t kRestart = 0x0C;
constexpr uint16_t kAnalogGain = 0x35;
constexpr uint16_t kSecondGain = 0x80;

constexpr uint16_t kReadModeRecovered = 0x188;
// The analog gain left at its top when the second range takes over.
constexpr uint16_t kAnalogGainTop = 0x6F;
// Set-up: (register, value) in order.
constexpr std::array<std::array<uint16_t, 2>, 5> kSetUp{{
    {0xAF, 0},
    {0x9A, 752},
    {0xA0, 480},
    {0x2C, 0},
    {0x0D, 0x320},
}};
// Written as 0 at init, only for rows with clearsRegister70.
constexpr uint16_t kSmallSensorRegister = 0x70;

// Controller commands.
constexpr uint8_t kSlowClock = 0xA3;
constexpr uint8_t kFastClock = 0xA4;
constexpr uint8_t kEightBit = 0xAB;
constexpr uint8_t kSixteenBit = 0xAC;

// Added to the row start in every row-start write.
constexpr int32_t kRowStartOffset = 4;
constexpr int32_t kShortRowClocks = 660;
// Windows of at most this many binned columns get at least kShortRowClocks - width of row
// blanking.
constexpr int32_t kBlankingFromColumns = 626;
// An exposure above kLongModeLines rows or above kLongModeAboveUs (10 s) turns on the long mode.
constexpr uint64_t kLongModeLines = 0x7FFF;
constexpr uint64_t kLongModeAboveUs = 10000000;
constexpr int64_t kLongModePauseMs = 500;

}  // namespace camera035

template <const Zlk035Row& Row>
Zlk035Family<Row>::Zlk035Family() : Zlk035Camera(Row.info, Row.output, Row.blanking) {
    DebugPrintf(Row.logTag, "CCAMERA::CCAMERA()\n");
    const ZlkControlLimits& l = Row.info.limits;
    width = maxWidth;
    height = maxHeight;
    exposureUs = static_cast<uint64_t>(l.exposureDefault);
    gain = l.gainDefault;
    gamma = l.gammaDefault;
    wbRed = l.wbRedDefault;
    wbBlue = l.wbBlueDefault;
    cmosClock = Row.cmosClock;
    LoadSetting();
    // Only the mono sensor bins nothing a stored flag could claim.
    hardwareBin = false;
    // Rows with whiteBalanceAfterLoad apply the loaded balance here; colour rows without it do so
    // at the end of InitCamera.
    if constexpr (Row.whiteBalanceAfterLoad) {
        SetWB(wbRed, wbBlue, autoWhiteBalance);
    }
}

template <const Zlk035Row& Row>
Zlk035Family<Row>::~Zlk035Family() {
    DebugPrintf(Row.destructorTag, "CCAMERA::~CCAMERA()\n");
    CloseCamera();
    StopThreads();
}

template <const Zlk035Row& Row>
bool Zlk035Family<Row>::InitCamera() {
    if (!PrepareInit()) {
        return false;
    }
    workingFunc = [](CCameraBase* camera) { RunUsb2Capture(*camera, kZlk035Capture); };
    {
        auto lock = LockControls();
        for (const auto& [reg, value] : camera035::kSetUp) {
            fx3.WriteCameraRegister(reg, value);
        }
        if constexpr (Row.clearsRegister70) {
            fx3.WriteCameraRegister(camera035::kSmallSensorRegister, 0);
        }
        // The version read here is not kept.
        uint8_t version = 0;
        fx3.GetFirmwareVer(&version);
    }
    SetGain(gain, autoGain);
    SetExp(exposureUs, autoExposure);
    SetGamma(gamma);
    // Only 48 and 24 have clock commands. After the command the exposure is written once more.
    if (cmosClock == 48 || cmosClock == 24) {
        fx3.SendCMD(cmosClock == 48 ? camera035::kFastClock : camera035::kSlowClock);
        SetExp(exposureUs, autoExposure);
    }
    if constexpr (!Row.whiteBalanceAfterLoad && Row.info.capabilities.colour) {
        SetWB(wbRed, wbBlue, autoWhiteBalance);
    }
    return true;
}

template <const Zlk035Row& Row>
bool Zlk035Family<Row>::ApplyROI() {
    if (!fx3.connected) {
        return false;
    }
    auto lock = LockControls();
    const int32_t columns = bin * width;
    fx3.WriteCameraRegister(camera035::kRowStart,
                            static_cast<uint16_t>(startY + camera035::kRowStartOffset));
    fx3.WriteCameraRegister(camera035::kColumnStart, static_cast<uint16_t>(startX + 1));
    fx3.WriteCameraRegister(camera035::kRowCount, static_cast<uint16_t>(bin * height));
    fx3.WriteCameraRegister(camera035::kColumnCount, static_cast<uint16_t>(columns));
    const int32_t blanking = columns <= camera035::kBlankingFromColumns
                                 ? std::max(Row.blanking, camera035::kShortRowClocks - width)
                                 : Row.blanking;
    fx3.WriteCameraRegister(camera035::kRowBlanking, static_cast<uint16_t>(blanking));
    return fx3.WriteCameraRegister(camera035::kRestart, 1);
}

template <const Zlk035Row& Row>
bool Zlk035Family<Row>::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    const int64_t columns = int64_t{b} * w;
    const int64_t rows = int64_t{b} * h;
    if (b < 1 || columns <= 0 || rows <= 0 || columns > maxWidth || rows > maxHeight || type < 0 ||
        type > kOutputRaw16) {
        return false;
    }
    // A running capture (a snap too) is stopped around the change and started
    // again in its mode.
    Reconfigure([&] {
        auto lock = LockControls();
        width = w;
        height = h;
        bin = b;
        outputImgType = type;
        // & ~1 keeps the start even: (752 - 301) / 2 = 225 becomes 224.
        startX = static_cast<int32_t>((maxWidth - columns) / 2) & ~1;
        startY = static_cast<int32_t>((maxHeight - rows) / 2) & ~1;
        if (cutDark) {
            AdjustDarkBuff();
        }
        const bool sixteen = type == kOutputWide32 || type == kOutputRaw16;
        output16Bit = sixteen;
        fx3.SendCMD(sixteen ? camera035::kSixteenBit : camera035::kEightBit);
        // Outside the long mode only the window is written. In it, the mode is stopped, the lock
        // is dropped for the pause, and then a restart, the read mode and the window are written
        // before the flag is set again.
        if (!longExpMode) {
            ApplyROI();
            return;
        }
        longExpMode = false;
        StopLongExp();
        lock.unlock();
        currentClock()->sleepFor(std::chrono::milliseconds(camera035::kLongModePauseMs));
        lock.lock();
        fx3.WriteCameraRegister(camera035::kRestart, 1);
        fx3.WriteCameraRegister(camera035::kReadMode, camera035::kReadModeRecovered);
        ApplyROI();
        longExpMode = true;
    });
    return true;
}

template <const Zlk035Row& Row>
bool Zlk035Family<Row>::SetStartPos(int32_t x, int32_t y) {
    auto lock = LockControls();
    const int32_t b = bin;
    // Colour rows compare the unbinned size with the sensor, the mono row the binned size.
    const bool full = Row.info.capabilities.colour
                          ? width == maxWidth && height == maxHeight
                          : b * width == maxWidth && b * height == maxHeight;
    if (full) {
        return true;
    }
    // Negative positions become 0, odd ones are rounded down, and the window is kept inside the
    // sensor. For example, maxWidth 752 with width 320 at bin 1 caps x at 432, so 601 becomes 432.
    x = std::max(x, 0) & ~1;
    y = std::max(y, 0) & ~1;
    x = std::min(x, (maxWidth - b * width) & ~1);
    y = std::min(y, (maxHeight - b * height) & ~1);
    startX = x;
    startY = y;
    if (cutDark) {
        AdjustDarkBuff();
    }
    fx3.WriteCameraRegister(camera035::kRowStart,
                            static_cast<uint16_t>(y + camera035::kRowStartOffset));
    // The sensor's columns run mirrored.
    fx3.WriteCameraRegister(camera035::kColumnStart,
                            static_cast<uint16_t>(maxWidth + 1 - x - width));
    return true;
}

template <const Zlk035Row& Row>
bool Zlk035Family<Row>::SetGain(int32_t value, bool autoGainOn) {
    auto lock = LockControls();
    autoGain = autoGainOn;
    value = std::clamp(value, 1, Row.info.limits.gainMax);
    // Rounds to the nearest index. Indices up to kAnalogIndices use table A at index - 1; higher
    // ones use table B at index - kAnalogIndices - 1. Dropping back from B resets the second gain
    // to B's first entry, and rising into B leaves the analog gain at its top.
    const auto index = static_cast<int32_t>(zlk035::kGainIndices * value / 100.0 + 0.5);
    bool ok = false;
    if (index <= zlk035::kAnalogIndices) {
        if (previousGainIndex_ > zlk035::kAnalogIndices) {
            fx3.WriteCameraRegister(camera035::kSecondGain, zlk035::kGainTableB.front());
        }
        ok = fx3.WriteCameraRegister(camera035::kAnalogGain,
                                     zlk035::kGainTableA[static_cast<size_t>(index - 1)]);
    } else {
        if (previousGainIndex_ <= zlk035::kAnalogIndices) {
            fx3.WriteCameraRegister(camera035::kAnalogGain, camera035::kAnalogGainTop);
        }
        ok = fx3.WriteCameraRegister(
            camera035::kSecondGain,
            zlk035::kGainTableB[static_cast<size_t>(index - zlk035::kAnalogIndices - 1)]);
    }
    previousGainIndex_ = index;
    gain = value;
    return ok;
}

template <const Zlk035Row& Row>
bool Zlk035Family<Row>::SetExp(uint64_t us, bool autoExp) {
    auto lock = LockControls();
    autoExposure = autoExp;
    const ZlkControlLimits& l = Row.info.limits;
    us = std::clamp(us, static_cast<uint64_t>(l.exposureMin), static_cast<uint64_t>(l.exposureMax));
    exposureUs = us;
    const auto rowClocks = static_cast<uint64_t>(std::max<int64_t>(RowClocks(), 1));
    // Rows = (us * clock - 4) / RowClocks, at least 1. For example, 10000 us at 48 MHz with 846
    // row clocks gives 479996/846 = 567.
    uint64_t lines = (us * static_cast<uint64_t>(std::max(cmosClock.load(), 0)) - 4) / rowClocks;
    lines = std::max<uint64_t>(lines, 1);
    exposureReg =
        static_cast<int32_t>(std::min<uint64_t>(lines, std::numeric_limits<int32_t>::max()));
    DebugPrintf("SetExp", "set exp:0x%x mode:%d\n", static_cast<uint32_t>(lines),
                longExpMode ? 1 : 0);
    // Entering the mode only sets the flag; no register is written here.
    if (lines > camera035::kLongModeLines || us > camera035::kLongModeAboveUs) {
        if (!longExpMode) {
            longExpMode = true;
            DebugPrintf("SetExp", "-----Enter long exp mode\n");
        }
        return true;
    }
    if (longExpMode) {
        // The capture routine leaves the mode and writes it between frames.
        return true;
    }
    return fx3.WriteCameraRegister(camera035::kExposure, static_cast<uint16_t>(lines));
}

template <const Zlk035Row& Row>
void Zlk035Family<Row>::SetWB(int32_t red, int32_t blue, bool autoWb) {
    // The automatic step sets it from its own thread: the stored values and the
    // tables change together.
    auto lock = LockControls();
    autoWhiteBalance = autoWb;
    // The mono row keeps only the automatic flag; red and blue are ignored.
    if constexpr (Row.info.capabilities.colour) {
        const ZlkControlLimits& l = Row.info.limits;
        wbRed = std::clamp(red, l.wbMin, l.wbMax);
        wbBlue = std::clamp(blue, l.wbMin, l.wbMax);
        imageProc.CalcWBLut(wbRed, wbBlue);
    } else {
        static_cast<void>(red);
        static_cast<void>(blue);
    }
}

template <const Zlk035Row& Row>
bool Zlk035Family<Row>::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    return OutputUsb2Frame(buffer, length, waitMs, *Row.frameOutput);
}

// The three rows compiled here match the extern declarations in the header.
template class Zlk035Family<kRez035AZ>;
template class Zlk035Family<kVed035ER>;
template class Zlk035Family<kDor030IV>;
