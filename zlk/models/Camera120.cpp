/*
 * Implements the two ZUR120 rows. Opening downloads the model's controller image and reopens the
 * device. InitCamera replays the register table and then pushes each stored control, and the
 * setters keep clock, line length and exposure consistent. SelectCMOSClk picks the clock from a
 * table keyed by binned width and bit depth, and SetCMOSClk programs it through
 * zur120::changeClock. SetExp switches to the slow clock from kSlowClockFromUs on and back to the
 * table clock below it. Steps that change the clock pause, so callers release the control lock
 * around them and take it again afterwards.
 */
#include "zlk/models/Camera120.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "support/Clock.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/FormatChange.h"
#include "zlk/models/Zur120InitTable.h"
#include "zlk/models/Zur120Setters.h"

namespace {

using namespace zur120::reg;

// Long-mode exposure lines, handed to the shared clock change and exposure write.
constexpr uint16_t kLongExposureLines = 0x2FFF;

// Controller commands.
constexpr uint8_t kSlowClockOn = 0xA3;
constexpr uint8_t kNormalClock = 0xA4;
constexpr uint8_t kStopStream = 0xAA;
constexpr uint8_t kEightBit = 0xAB;
constexpr uint8_t kSixteenBit = 0xAC;

// InitCamera records this clock after sending kNormalClock.
constexpr int32_t kClockAtInit = 48;
// The clock choice and the line length follow the readout only up to this
// exposure; high-speed mode changes only below it.
constexpr uint64_t kTableClockMaxUs = 100000;
constexpr uint64_t kHighSpeedMaxUs = 99999;

void waitMs(int64_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms));
}

using zur120::exposureLines;

}  // namespace

template <const Zur120Row& Row>
Zur120Family<Row>::Zur120Family() : CCameraBase(Row.info, Row.output) {
    DebugPrintf(Row.logTag, "CCAMERA::CCAMERA()\n");
    const ZlkControlLimits& l = Row.info.limits;
    width = maxWidth;
    height = maxHeight;
    exposureUs = static_cast<uint64_t>(l.exposureDefault);
    gain = l.gainDefault;
    gamma = l.gammaDefault;
    brightness = l.brightnessDefault;
    cmosClock = Row.cmosClock;
    bandwidthPercent = Row.bandwidthPercent;
    autoBandwidth = Row.autoBandwidth;
    highSpeed = Row.highSpeed;
    wbRed = l.wbRedDefault;
    wbBlue = l.wbBlueDefault;
    lineLength = Row.lineLength;
    LoadSetting();
    // A stored hardware-binning flag means nothing to a sensor that has none: left
    // on, it would size frames without their binning.
    if constexpr (!Row.info.capabilities.hardwareBin) {
        hardwareBin = false;
    }
    // Runs after LoadSetting, so the loaded balance is what gets applied.
    SetWB(wbRed, wbBlue, autoWhiteBalance);
}

template <const Zur120Row& Row>
Zur120Family<Row>::~Zur120Family() {
    DebugPrintf(Row.destructorTag, "CCAMERA::~CCAMERA()\n");
    CloseCamera();
    StopThreads();
}

template <const Zur120Row& Row>
bool Zur120Family<Row>::OpenCamera(int32_t instance) {
    // An already connected camera is not reopened or downloaded again.
    if (fx3.connected) {
        return true;
    }
    // The controller runs from RAM: whatever version it reports, it gets this
    // model's image, then comes back as a new device. Without its image it could
    // not stream: the open fails, and without the file the device is not even
    // opened. The controller is asked its version once, before the download;
    // the device, a USB 2 camera, is not asked the host's speed.
    const std::optional<std::vector<uint8_t>> image = loadControllerImage(shortName, Row.firmware);
    if (!image) {
        DebugPrintf("OpenCamera", "open camera fail\n");
        return false;
    }
    if (!OpenHandle(instance)) {
        return false;
    }
    uint8_t version = 0;
    fx3.GetFirmwareVer(&version);
    fx3.fwVersion = version;
    if (!fx3.DownloadFirmware(*image)) {
        DropHandle();
        DebugPrintf("OpenCamera", "open camera fail\n");
        return false;
    }
    // After the reset the handle is dropped, and the device gets a second to come back before it
    // is opened again.
    fx3.ResetDevice();
    DropHandle();
    waitMs(1000);
    return OpenHandle(instance);
}

template <const Zur120Row& Row>
bool Zur120Family<Row>::InitCamera() {
    if (!PrepareInit()) {
        return false;
    }
    workingFunc = [](CCameraBase* camera) { RunUsb2Capture(*camera, Row.capture); };
    {
        auto lock = LockControls();
        fx3.SendCMD(kNormalClock);
        cmosClock = kClockAtInit;
        fx3.SendCMD(kEightBit);
        fx3.SendCMD(kStopStream);
        for (size_t i = 0; i < kZur120InitTable.size(); ++i) {
            const Zur120RegisterEntry& entry = kZur120InitTable[i];
            // Two table positions are pauses in ms rather than register writes.
            if (i == kZur120FirstWait || i == kZur120SecondWait) {
                waitMs(entry.value);
            } else {
                fx3.WriteCameraRegister(entry.reg, entry.value);
            }
        }
    }
    // Outside the lock: the hook, a temperature read, then the controls. The clock is chosen
    // before SetFPSPerc and SetExp because both depend on it.
    InitCameraHook();
    GetTemperature();
    SetGamma(gamma);
    SetWB(wbRed, wbBlue, autoWhiteBalance);
    SetBrightness(brightness);
    // Automatic bandwidth starts from zur120::kAutoBandwidth.
    if (autoBandwidth) {
        bandwidthPercent = zur120::kAutoBandwidth;
    }
    SelectCMOSClk();
    SetFPSPerc(bandwidthPercent, autoBandwidth);
    SetGain(gain, autoGain);
    SetExp(exposureUs, autoExposure);
    return true;
}

template <const Zur120Row& Row>
bool Zur120Family<Row>::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    // A running capture reads frames of the size it started with: it is
    // stopped around the change and started again.
    const int64_t columns = int64_t{b} * w;
    const int64_t rows = int64_t{b} * h;
    // Checked by ChangeFormat. It requires bin at least 1, a window inside the sensor, a type up
    // to kOutputRaw16, and a binned pixel count that is a multiple of 1024.
    const auto fits = [&] {
        return b >= 1 && columns <= maxWidth && rows > 0 && columns > 0 && type >= 0 &&
               type <= kOutputRaw16 && rows <= maxHeight && (columns * rows) % 1024 == 0;
    };
    return ChangeFormat(*this, fits, [&] {
        auto lock = LockControls();
        height = h;
        width = w;
        outputImgType = type;
        bin = b;
        startX = static_cast<int32_t>((maxWidth - columns) / 2);
        startY = static_cast<int32_t>((maxHeight - rows) / 2);
        // The centred start goes through SetStartPos, so the window registers are written.
        SetStartPos(startX, startY);
        const bool sixteen = type == kOutputWide32 || type == kOutputRaw16;
        output16Bit = sixteen;
        fx3.SendCMD(sixteen ? kSixteenBit : kEightBit);
        // The clock change pauses: without the lock.
        lock.unlock();
        SelectCMOSClk();
        SetFPSPerc(bandwidthPercent, autoBandwidth);
        lock.lock();
        // The frame length is the binned rows plus kBlankLines.
        fx3.WriteCameraRegister(kFrameLines, static_cast<uint16_t>(rows + zur120::kBlankLines));
        return true;
    });
}

template <const Zur120Row& Row>
bool Zur120Family<Row>::SetStartPos(int32_t x, int32_t y) {
    auto lock = LockControls();
    StoreStartPos(x, y);
    zur120::writeWindow(*this, x, y);
    return true;
}

template <const Zur120Row& Row>
void Zur120Family<Row>::SelectCMOSClk() {
    // Above kTableClockMaxUs the slow clock stays and nothing changes. Otherwise the first table
    // row whose columns reach the binned width supplies the 8- or 16-bit clock, or the last row
    // when none does. Line length and exposure are then recomputed. For example, with rows for 640
    // and 1280 columns, 800 columns picks the 1280 row.
    if (exposureUs > kTableClockMaxUs) {
        return;
    }
    const int64_t columns = int64_t{bin} * width;
    const Zur120ClockChoice* choice = &zur120::kClockChoice.back();
    for (const Zur120ClockChoice& row : zur120::kClockChoice) {
        if (columns <= row.columns) {
            choice = &row;
            break;
        }
    }
    SetCMOSClk(output16Bit ? choice->clock16 : choice->clock8);
    SetFPSPerc(bandwidthPercent, autoBandwidth);
    SetExp(exposureUs, autoExposure);
}

template <const Zur120Row& Row>
bool Zur120Family<Row>::SetCMOSClk(int32_t clock) {
    // The controller switches the slow clock itself; faster clocks come from the
    // table's register values.
    constexpr zur120::ClockChangeSteps kSteps{.slowClockCommand = kSlowClockOn,
                                              .normalClockCommand = kNormalClock,
                                              .longExposureLines = kLongExposureLines};
    const auto program = [this](int32_t mhz) {
        const auto found =
            std::find_if(zur120::kClocks.begin(), zur120::kClocks.end(),
                         [mhz](const Zur120Clock& row) { return row.keyMHz == mhz; });
        // A frequency missing from the table leaves the registers unchanged and prints a debug
        // message.
        if (found == zur120::kClocks.end()) {
            DebugPrintf("SetCMOSClk", "set clk %d error!\n", mhz);
            return;
        }
        fx3.WriteCameraRegister(kClockA, found->reg302C);
        fx3.WriteCameraRegister(kClockB, found->reg302A);
        fx3.WriteCameraRegister(kClockC,
                                highSpeed ? found->reg302EHighSpeed : found->reg302ENormal);
        fx3.WriteCameraRegister(kClockD, found->reg3030);
    };
    // Outside high-speed mode the running clock is half the requested one, so 48 gives 24.
    const auto running = [this](int32_t mhz) { return highSpeed ? mhz : mhz / 2; };
    return zur120::changeClock(*this, clock, kSteps, program, running);
}

template <const Zur120Row& Row>
bool Zur120Family<Row>::SetExp(uint64_t us, bool autoExp) {
    auto lock = LockControls();
    // When storeExposure returns false, nothing is written and the call still reports success.
    if (!zur120::storeExposure(*this, Row.info.limits, us, autoExp)) {
        return true;
    }
    constexpr int32_t kSlowFromMs = static_cast<int32_t>(zur120::kSlowClockFromUs / 1000);
    // The clock change pauses: it runs without the lock, which it takes itself
    // around its writes.
    if (us >= zur120::kSlowClockFromUs && cmosClock != zur120::kSlowClock) {
        DebugPrintf("SetExp", "exp > %dms Set slowest speed\n", kSlowFromMs);
        lock.unlock();
        SetCMOSClk(zur120::kSlowClock);
        lock.lock();
    } else if (us < zur120::kSlowClockFromUs && cmosClock == zur120::kSlowClock) {
        DebugPrintf("SetExp", "exp < %dms recover speed\n", kSlowFromMs);
        lock.unlock();
        SelectCMOSClk();
        lock.lock();
    }
    return zur120::writeExposureLines(*this, kLongExposureLines);
}

template <const Zur120Row& Row>
bool Zur120Family<Row>::SetFPSPerc(int32_t percent, bool autoFps) {
    auto lock = LockControls();
    const ZlkControlLimits& l = Row.info.limits;
    const int32_t p = std::clamp(percent, l.bandwidthMin, l.bandwidthMax);
    // Switching to automatic stores kAutoBandwidth, while the line length below is computed from
    // the clamped p.
    bandwidthPercent = autoFps && !autoBandwidth ? zur120::kAutoBandwidth : p;
    autoBandwidth = autoFps;
    return zur120::writeLineLength(*this, zur120::kBytesPerUs, p, kTableClockMaxUs);
}

template <const Zur120Row& Row>
bool Zur120Family<Row>::SetGain(int32_t value, bool autoGainOn) {
    return zur120::setGain<Row>(*this, value, autoGainOn);
}

template <const Zur120Row& Row>
void Zur120Family<Row>::SetWB(int32_t red, int32_t blue, bool autoWb) {
    zur120::setWhiteBalance<Row>(*this, red, blue, autoWb);
}

template <const Zur120Row& Row>
bool Zur120Family<Row>::SetBrightness(int32_t offset) {
    return zur120::setBlackLevel(*this, offset);
}

template <const Zur120Row& Row>
bool Zur120Family<Row>::SetHighSpeedMode(bool on) {
    auto lock = LockControls();
    // Refused above kHighSpeedMaxUs. Otherwise the flag changes and the clock is reselected
    // without the lock, which also resets line length and exposure.
    if (exposureUs > kHighSpeedMaxUs) {
        return false;
    }
    highSpeed = on;
    lock.unlock();
    SelectCMOSClk();
    return true;
}

template <const Zur120Row& Row>
bool Zur120Family<Row>::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    return OutputUsb2Frame(buffer, length, waitMs, *Row.frameOutput);
}

template <const Zur120Row& Row>
float Zur120Family<Row>::GetTemperature() {
    uint16_t reading = 0;
    fx3.ReadCameraRegister(kTemperature, &reading);
    // A zero reading keeps the last value. Otherwise the value is reading * 0.75 - 280, so 500
    // gives 95.
    if (reading != 0) {
        lastTemperature_ = static_cast<float>(reading) * 0.75f - 280.0f;
    }
    const float celsius = lastTemperature_;
    sensorTemp = celsius;
    return celsius;
}

template class Zur120Family<kZur120AR>;
template class Zur120Family<kVir120ID>;

void zur120::selectClockMono(CCameraBase& camera) {
    // static_cast does not check the type: the camera passed must be a CCamera120M, and the colour
    // variant below must be a CCamera120C.
    static_cast<CCamera120M&>(camera).SelectCMOSClk();
}

void zur120::selectClockColour(CCameraBase& camera) {
    static_cast<CCamera120C&>(camera).SelectCMOSClk();
}
