#include "zlk/models/Camera120U3.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "support/Clock.h"
#include "zlk/CaptureRun.h"
#include "zlk/DebugPrint.h"
#include "zlk/Usb2Capture.h"
#include "zlk/models/SensorSetUp.h"
#include "zlk/models/Zur120Setters.h"

// The sensor's registers, shared with the USB 2 cameras.
using namespace zur120::reg;

namespace duz120_camera {

// The exposure register in long-exposure mode: the sensor ends the exposure
// after this many lines.
constexpr uint16_t kLongLines = 0x1FFF;

// Controller commands.
constexpr uint8_t kStartStream = 0xA9;
constexpr uint8_t kStopStream = 0xAA;
constexpr uint8_t kEightBit = 0xAB;
constexpr uint8_t kSixteenBit = 0xAC;
constexpr uint8_t kImageEndpoint = 0x81;

// Clock, frame rate and bandwidth follow the window only below this exposure.
constexpr uint64_t kFastClockMaxUs = 99999;
constexpr uint64_t kLineLengthMaxUs = 100000;
constexpr uint64_t kSlowClockFromUs = 100000;
// Clocks above this program the clock registers.
constexpr int32_t kProgrammedClockAbove = 32;
constexpr int64_t kSlowClockPauseMs = 200;
constexpr int64_t kClockSettleMs = 10;
// Frame rate: clock x 10^6 / (rows x kLineTicks + kFrameTicks).
constexpr int64_t kLineTicks = 1390;
constexpr int64_t kFrameTicks = 35782;
constexpr int64_t kFrameTickOffset = 358;

void waitMs(int64_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms));
}

UsbTransfer readLongFrame(CCameraBase& camera, std::span<uint8_t> frame, int64_t timeoutMs) {
    return captureReadFrame(camera, kImageEndpoint, frame,
                            static_cast<unsigned>(std::max<int64_t>(timeoutMs, 0)));
}

// Leaving the long-exposure mode at a short exposure: the fast clock and its
// line length, then the exposure's lines at 24 MHz, as the slow branch writes.
void recoverClock(CCameraBase& camera, uint16_t lines24) {
    camera.SetOverClock(camera.overClockPercent);
    camera.SetFPSPerc(camera.bandwidthPercent, camera.autoBandwidth);
    auto lock = camera.LockControls();
    camera.fx3.WriteCameraRegister(kExposure, lines24);
}

}  // namespace duz120_camera

void duz120::stopStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    auto lock = camera.LockControls();
    camera.fx3.SendCMD(duz120_camera::kStopStream);
    camera.fx3.WriteCameraRegister(kStreamControl, kStreamOff);
}

void duz120::startStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    if (!camera.snapMode) {
        camera.frameTimeUs = passFrameTimeUs(camera);
    }
    auto lock = camera.LockControls();
    camera.StopLongExp();
    camera.fx3.SendCMD(duz120_camera::kStartStream);
    camera.fx3.WriteCameraRegister(kStreamControl, kStreamOn);
}

void duz120::exitStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    auto lock = camera.LockControls();
    camera.fx3.WriteCameraRegister(kStreamControl, kStreamOff);
    camera.fx3.SendCMD(duz120_camera::kStopStream);
}

int32_t duz120::passFrameTimeUs(const CCameraBase& camera) {
    const int64_t clock = camera.cmosClock;
    if (clock <= 0) {
        return 0;
    }
    const int64_t lines = int64_t{camera.bin} * camera.height + zur120::kBlankLines;
    return static_cast<int32_t>((camera.lineLength * lines - duz120_camera::kFrameTickOffset) /
                                clock);
}

UsbTransfer duz120::longExposure(CCameraBase& camera, const Usb3CaptureTraits&,
                                 std::span<uint8_t> frame, int64_t* timeoutMs) {
    return hostTimedLongExposure(camera, duz120_camera::kLongLines, duz120_camera::readLongFrame,
                                 duz120_camera::recoverClock, frame, timeoutMs);
}

template <const Duz120Row& Row>
Duz120Family<Row>::Duz120Family() : CCameraBase(Row.info, Row.traits.output) {
    highSpeed = true;
    overClockPercent = 0;
    StartSensorCamera(*this, Row.logTag,
                      {.cmosClock = 100,
                       .bandwidthPercent = duz120::kAutoBandwidthUsb2,
                       .autoBandwidth = true,
                       .bandwidthUsb3 = duz120::kAutoBandwidthUsb3,
                       .lineLength = 1650,
                       .autoGainMax = 50});
    // A stored hardware-binning flag means nothing to a sensor without it.
    hardwareBin = false;
    SetWB(wbRed, wbBlue, autoWhiteBalance);
}

template <const Duz120Row& Row>
Duz120Family<Row>::~Duz120Family() {
    EndSensorCamera(*this, Row.destructorTag);
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::InitCamera() {
    if (!PrepareInit()) {
        return false;
    }
    workingFunc = &RunRowCapture<Row>;
    SetHPCStates(true);
    fx3.SendCMD(duz120_camera::kStopStream);
    for (const Zur120RegisterEntry& entry : duz120::kInitTable) {
        if (entry.reg == kZur120WaitRegister) {
            duz120_camera::waitMs(entry.value);
        } else {
            auto lock = LockControls();
            fx3.WriteCameraRegister(entry.reg, entry.value);
        }
    }
    InitCameraHook();
    GetTemperature();
    SetGamma(gamma);
    SetWB(wbRed, wbBlue, autoWhiteBalance);
    SetBrightness(brightness);
    if (exposureUs <= duz120_camera::kFastClockMaxUs) {
        SetOverClock(overClockPercent);
        SetFPSPerc(bandwidthPercent, autoBandwidth);
    }
    if (autoBandwidth) {
        bandwidthPercent = usb3Host ? duz120::kAutoBandwidthUsb3 : duz120::kAutoBandwidthUsb2;
    }
    SetFPSPerc(bandwidthPercent, autoBandwidth);
    SetGain(gain, autoGain);
    SetExp(exposureUs, autoExposure);
    return true;
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    const bool sixteen = type == kOutputWide32 || type == kOutputRaw16;
    bool accepted = false;
    // A running capture reads frames of the size it started with: it is stopped
    // around the change and started again.
    Reconfigure([&] {
        auto lock = LockControls();
        accepted = AcceptCentredWindow(*this, w, h, b, type);
        if (!accepted) {
            return;
        }
        output16Bit = sixteen;
        fx3.SendCMD(sixteen ? duz120_camera::kSixteenBit : duz120_camera::kEightBit);
        fx3.ClearHalt(duz120_camera::kImageEndpoint);
        SendFrameSize(int64_t{w} * h * b * b * (sixteen ? 2 : 1));
    });
    if (!accepted) {
        return false;
    }
    SetFPSPerc(bandwidthPercent, autoBandwidth);
    auto lock = LockControls();
    fx3.WriteCameraRegister(kFrameLines, static_cast<uint16_t>(b * h + zur120::kBlankLines));
    return true;
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetStartPos(int32_t x, int32_t y) {
    auto lock = LockControls();
    StoreStartPos(x, y);
    if (hpcEnabled) {
        AdjustHPCTable();
    }
    zur120::writeWindow(*this, x, y);
    return true;
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetCMOSClk(int32_t clock) {
    if (!fx3.connected) {
        return false;
    }
    // The writes hold the control lock; the pauses between them do not.
    auto lock = LockControls();
    DebugPrintf("SetCMOSClk", "set clk %d M!\n", clock);
    // The gain range shares its register with other bits: a register that cannot
    // be read is not written, and the change reports the failure.
    uint16_t range = 0;
    if (clock == zur120::kSlowClock) {
        if (!fx3.ReadCameraRegister(kGainRange, &range)) {
            DebugPrintf("SetCMOSClk", "read gain range error!\n");
            return false;
        }
        range |= kSlowGainRange;
        fx3.WriteCameraRegister(kStreamControl, kStreamOff);
        lock.unlock();
        duz120_camera::waitMs(duz120_camera::kSlowClockPauseMs);
        lock.lock();
        fx3.WriteCameraRegister(kGainRange, range);
        fx3.WriteCameraRegister(kStreamControl, kStreamOn);
        cmosClock = zur120::kSlowClock;
        return true;
    }
    bool rangeRead = true;
    if (cmosClock == zur120::kSlowClock) {
        rangeRead = fx3.ReadCameraRegister(kGainRange, &range);
        if (rangeRead) {
            fx3.WriteCameraRegister(kGainRange, (range & 0x0FFF) | 0x1000);
        } else {
            DebugPrintf("SetCMOSClk", "read gain range error!\n");
        }
    }
    fx3.WriteCameraRegister(
        kExposure, static_cast<uint16_t>(zur120::exposureLines(clock, exposureUs, lineLength)));
    fx3.WriteCameraRegister(kStreamControl, kStreamClockChange);
    int64_t pauseMs = 0;
    if (longExpMode) {
        pauseMs = (int64_t{lineLength} * duz120_camera::kLongLines + zur120::kBlankLines) / 24000;
        DebugPrintf("SetCMOSClk", "set clk from long exp, sleep %dms!\n",
                    static_cast<int32_t>(pauseMs));
    } else {
        pauseMs = static_cast<int64_t>(exposureUs / 500);
    }
    lock.unlock();
    duz120_camera::waitMs(pauseMs);
    lock.lock();
    if (clock > duz120_camera::kProgrammedClockAbove) {
        fx3.WriteCameraRegister(kClockA, 1);
        fx3.WriteCameraRegister(kClockB, 4);
        fx3.WriteCameraRegister(kClockC, 6);
        fx3.WriteCameraRegister(kClockD, static_cast<uint16_t>(clock));
    }
    lock.unlock();
    duz120_camera::waitMs(duz120_camera::kClockSettleMs);
    lock.lock();
    fx3.WriteCameraRegister(kStreamControl, kStreamOn);
    cmosClock = clock;
    return rangeRead;
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetOverClock(int32_t percent) {
    int32_t base = 0;
    {
        auto lock = LockControls();
        if (exposureUs > duz120_camera::kFastClockMaxUs) {
            return false;
        }
        base = highSpeed ? duz120::kHighSpeedBase : duz120::kNormalBase;
    }
    const int32_t p = std::clamp(percent, 0, duz120::kMaxOverClock);
    SetCMOSClk(static_cast<int32_t>(std::trunc((p / 100.0 + 1.0) * base)));
    CalcMaxFPS();
    overClockPercent = p;
    return true;
}

template <const Duz120Row& Row>
void Duz120Family<Row>::CalcMaxFPS() {
    auto lock = LockControls();
    if (exposureUs > duz120_camera::kFastClockMaxUs) {
        return;
    }
    const int64_t b = bin;
    const int64_t fps = int64_t{cmosClock} * 1000000 /
                        (b * height * duz120_camera::kLineTicks + duz120_camera::kFrameTicks);
    maxFps_ = static_cast<int32_t>(fps);
    if (usb3Host) {
        const float pixels = static_cast<float>(maxHeight) * static_cast<float>(maxWidth) *
                             static_cast<float>(fps) * (output16Bit ? 2.0f : 1.0f);
        dataRateLimit_ = static_cast<int32_t>(pixels / 1000.0f / 1000.0f);
    } else {
        dataRateLimit_ = duz120::kUsb2DataRate;
    }
    const double dataRate = static_cast<double>(width * height * b * b * fps) / 1e6;
    DebugPrintf("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f pkg:0x%x \n", cmosClock.load(),
                dataRate, static_cast<double>(fps), lineLength.load());
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetFPSPerc(int32_t percent, bool autoFps) {
    auto lock = LockControls();
    const ZlkControlLimits& l = Row.info.limits;
    const int32_t p = std::clamp(percent, l.bandwidthMin, l.bandwidthMax);
    if (autoFps && !autoBandwidth) {
        bandwidthPercent = usb3Host ? duz120::kAutoBandwidthUsb3 : duz120::kAutoBandwidthUsb2;
    } else {
        bandwidthPercent = p;
    }
    CalcMaxFPS();
    autoBandwidth = autoFps;

    const int64_t b = bin;
    const int64_t lines = b * height + zur120::kBlankLines;
    const int64_t sampleBytes = output16Bit ? 2 : 1;
    // A full frame at 83 MHz is already past 32 bits here.
    const uint64_t product = static_cast<uint64_t>(int64_t{width} * height * b * b) *
                             static_cast<uint64_t>(cmosClock.load()) *
                             static_cast<uint64_t>(sampleBytes) * 100;
    const double limit = std::max(dataRateLimit_.load(), 1);
    const double perLine = (static_cast<double>(product) / limit / bandwidthPercent +
                            duz120_camera::kFrameTickOffset) /
                           lines;
    const auto length = static_cast<uint16_t>(std::clamp<int64_t>(
        static_cast<int64_t>(perLine), zur120::kMinLineLength, zur120::kMaxLineLength));
    if (exposureUs > duz120_camera::kLineLengthMaxUs) {
        return false;
    }
    lineLength = length;
    fx3.WriteCameraRegister(kLineLength, length);
    const float fps = static_cast<float>(cmosClock) * 1e6f /
                      static_cast<float>(lines * length - duz120_camera::kFrameTickOffset);
    const float size = static_cast<float>(b * b * height * width * sampleBytes) * fps / 1e6f;
    DebugPrintf("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f  value:%d pkg:%x \n", cmosClock.load(),
                static_cast<double>(fps), static_cast<double>(size), p, length);
    const uint64_t v =
        std::clamp<uint64_t>(zur120::exposureLines(cmosClock, exposureUs, length), 1, 0xFFFF);
    exposureReg = static_cast<int32_t>(v);
    fx3.WriteCameraRegister(kExposure, static_cast<uint16_t>(v));
    return true;
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetExp(uint64_t us, bool autoExp) {
    auto lock = LockControls();
    if (!zur120::storeExposure(*this, Row.info.limits, us, autoExp)) {
        return true;
    }
    constexpr int32_t kSlowFromMs = static_cast<int32_t>(duz120_camera::kSlowClockFromUs / 1000);
    // The clock changes pause: they run without the lock.
    if (us >= duz120_camera::kSlowClockFromUs && cmosClock != zur120::kSlowClock) {
        DebugPrintf("SetExp", "exp > %dms Set slowest speed\n", kSlowFromMs);
        lock.unlock();
        SetCMOSClk(zur120::kSlowClock);
        lock.lock();
    } else if (us < duz120_camera::kSlowClockFromUs && cmosClock == zur120::kSlowClock) {
        DebugPrintf("SetExp", "exp < %dms recover speed\n", kSlowFromMs);
        lock.unlock();
        SetOverClock(overClockPercent);
        SetFPSPerc(bandwidthPercent, autoBandwidth);
        lock.lock();
    }
    return zur120::writeExposureLines(*this, duz120_camera::kLongLines);
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetHighSpeedMode(bool on) {
    {
        auto lock = LockControls();
        if (exposureUs > duz120_camera::kFastClockMaxUs) {
            return false;
        }
        highSpeed = on;
    }
    SetOverClock(overClockPercent);
    SetFPSPerc(bandwidthPercent, autoBandwidth);
    return true;
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetGain(int32_t value, bool autoGainOn) {
    return zur120::setGain<Row>(*this, value, autoGainOn);
}

template <const Duz120Row& Row>
void Duz120Family<Row>::SetWB(int32_t red, int32_t blue, bool autoWb) {
    zur120::setWhiteBalance<Row>(*this, red, blue, autoWb);
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetBrightness(int32_t offset) {
    return zur120::setBlackLevel(*this, offset);
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    return OutputFrame(buffer, length, waitMs);
}

template <const Duz120Row& Row>
float Duz120Family<Row>::GetTemperature() {
    uint16_t reading = 0;
    {
        auto lock = LockControls();
        fx3.ReadCameraRegister(kTemperature, &reading);
    }
    if (reading != 0) {
        lastTemperature_ = static_cast<float>(reading) * 0.75f - 280.0f;
    }
    sensorTemp = lastTemperature_.load();
    return lastTemperature_;
}

template class Duz120Family<kRar120URI>;
template class Duz120Family<kZiz120IDO>;
