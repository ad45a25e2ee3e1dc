/*
 * Implements the DUZ120 family over its row, together with the hooks the USB 3 capture routine
 * calls to stop and start the stream, time a frame and run a long exposure. Setters write 16-bit
 * sensor registers under the control lock. The clock is a base (high speed or not) raised by the
 * over-clock percentage. CalcMaxFPS turns clock and window into a frame rate and the data-rate
 * limit D, and SetFPSPerc turns a share of D into the line length. From 100 ms exposure SetExp
 * moves to the slowest clock and the fast-clock setters refuse; below it they are run again.
 */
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
// Frames come from this endpoint: SetResolution clears its halt after changing the frame size, and
// readLongFrame reads long-exposure frames from it.
constexpr uint8_t kImageEndpoint = 0x81;

// Clock, frame rate and bandwidth follow the window only below this exposure.
constexpr uint64_t kFastClockMaxUs = 99999;
// Passed to writeLineLength as its exposure bound; above it SetFPSPerc stores its values but keeps
// the line length.
constexpr uint64_t kLineLengthMaxUs = 100000;
// The boundaries agree: 99999 us stays on the over-clocked clock (kFastClockMaxUs is tested with
// >), and 100000 us moves to the slowest one (tested with >=).
constexpr uint64_t kSlowClockFromUs = 100000;
// Clocks above this program the clock registers.
constexpr int32_t kProgrammedClockAbove = 32;
// Frame rate: clock x 10^6 / (rows x kLineTicks + kFrameTicks).
constexpr int64_t kLineTicks = 1390;
constexpr int64_t kFrameTicks = 35782;
constexpr int64_t kFrameTickOffset = 358;

void waitMs(int64_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms));
}

// A negative remaining time becomes 0 before it narrows to the unsigned timeout.
UsbTransfer readLongFrame(CCameraBase& camera, std::span<uint8_t> frame, int64_t timeoutMs) {
    return captureReadFrame(camera, kImageEndpoint, frame,
                            static_cast<unsigned>(std::max<int64_t>(timeoutMs, 0)));
}

// Leaving the long-exposure mode at a short exposure: the fast clock and its
// line length, then the exposure's lines at 24 MHz, as the slow branch writes.
void recoverClock(CCameraBase& camera, uint16_t lines24) {
    // SetOverClock and SetFPSPerc take the lock themselves, so it is taken here only for the final
    // exposure write; SetOverClock changes nothing while the stored exposure is above 99999 us.
    camera.SetOverClock(camera.overClockPercent);
    camera.SetFPSPerc(camera.bandwidthPercent, camera.autoBandwidth);
    auto lock = camera.LockControls();
    camera.fx3.WriteCameraRegister(kExposure, lines24);
}

}  // namespace duz120_camera

void duz120::stopStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    auto lock = camera.LockControls();
    camera.fx3.WriteCameraRegister(kStreamControl, kStreamOff);
}

void duz120::startStream(CCameraBase& camera, const Usb3CaptureTraits&) {
    // In snap mode the stored frameTimeUs is kept as it is.
    if (!camera.snapMode) {
        camera.frameTimeUs = passFrameTimeUs(camera);
    }
    auto lock = camera.LockControls();
    // Any long-exposure mode still set is left before the start command and the stream-on write.
    camera.StopLongExp();
    camera.fx3.SendCMD(duz120_camera::kStartStream);
    camera.fx3.WriteCameraRegister(kStreamControl, kStreamOn);
}

// One frame's time in microseconds, ticks over a clock in MHz: lineLength 1650, 1000 lines in all
// and clock 100 give (1650000 - 358) / 100 = 16496 us. With no clock set it returns 0 and never
// divides.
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
    // The host times the exposure with the register at kLongLines, reads the frame through
    // readLongFrame and leaves the mode through recoverClock.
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
    // Capture threads started later run the row's capture routine.
    workingFunc = &RunRowCapture<Row>;
    SetHPCStates(true);
    fx3.SendCMD(duz120_camera::kStopStream);
    // Entries on kZur120WaitRegister are pauses of value milliseconds, not writes; the lock is
    // taken per write, so no pause holds it.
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
    // The over-clock and bandwidth are set first only at short exposure; SetOverClock would refuse
    // above 99999 us in any case.
    if (exposureUs <= duz120_camera::kFastClockMaxUs) {
        SetOverClock(overClockPercent);
        SetFPSPerc(bandwidthPercent, autoBandwidth);
    }
    // With automatic bandwidth the stored percentage becomes the host's default (USB 3 or USB 2)
    // before SetFPSPerc writes it again.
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
    // Wide32 and Raw16 output take two bytes a sample; every other type takes one.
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
        // Bytes per frame: width times height times bin squared times bytes per sample, e.g. 640 x
        // 480 at bin 2 in 8 bits gives 1228800.
        SendFrameSize(int64_t{w} * h * b * b * (sixteen ? 2 : 1));
    });
    if (!accepted) {
        return false;
    }
    // The frame rate and D depend on window height and sample size, so the line length is computed
    // again for the new window.
    SetFPSPerc(bandwidthPercent, autoBandwidth);
    auto lock = LockControls();
    // Frame length register: the binned rows plus the blanking lines.
    fx3.WriteCameraRegister(kFrameLines, static_cast<uint16_t>(b * h + zur120::kBlankLines));
    return true;
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetStartPos(int32_t x, int32_t y) {
    auto lock = LockControls();
    // The hot-pixel table is adjusted only when hpcEnabled; the window is written either way and
    // the call always returns true.
    StoreStartPos(x, y);
    if (hpcEnabled) {
        AdjustHPCTable();
    }
    zur120::writeWindow(*this, x, y);
    return true;
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetCMOSClk(int32_t clock) {
    // No controller command: clocks above kProgrammedClockAbove program the
    // sensor's clock registers, the others keep them.
    constexpr zur120::ClockChangeSteps kSteps{.longExposureLines = duz120_camera::kLongLines};
    // Clocks up to 32 MHz, the slowest (24) among them, leave the four clock registers as they
    // were; above that kClockD takes the clock in MHz.
    const auto program = [this](int32_t mhz) {
        if (mhz > duz120_camera::kProgrammedClockAbove) {
            fx3.WriteCameraRegister(kClockA, 1);
            fx3.WriteCameraRegister(kClockB, 4);
            fx3.WriteCameraRegister(kClockC, 6);
            fx3.WriteCameraRegister(kClockD, static_cast<uint16_t>(mhz));
        }
    };
    const auto running = [](int32_t mhz) { return mhz; };
    return zur120::changeClock(*this, clock, kSteps, program, running);
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetOverClock(int32_t percent) {
    // The exposure test and the base are read under the lock; SetCMOSClk runs without it, as the
    // clock change pauses.
    int32_t base = 0;
    {
        auto lock = LockControls();
        if (exposureUs > duz120_camera::kFastClockMaxUs) {
            return false;
        }
        base = highSpeed ? duz120::kHighSpeedBase : duz120::kNormalBase;
    }
    // With a base of 83 and 30 %, trunc(1.3 x 83) = trunc(107.9) = 107 MHz. The clamped percentage
    // is stored whatever SetCMOSClk returns.
    const int32_t p = std::clamp(percent, 0, duz120::kMaxOverClock);
    SetCMOSClk(static_cast<int32_t>(std::trunc((p / 100.0 + 1.0) * base)));
    CalcMaxFPS();
    overClockPercent = p;
    return true;
}

template <const Duz120Row& Row>
void Duz120Family<Row>::CalcMaxFPS() {
    auto lock = LockControls();
    // Above 99999 us the frame rate and D keep their last values.
    if (exposureUs > duz120_camera::kFastClockMaxUs) {
        return;
    }
    const int64_t b = bin;
    // With a 100 MHz clock, bin 1 and 960 rows: 100000000 / (960 x 1390 + 35782) = 100000000 /
    // 1370182, truncated to 72 fps.
    const int64_t fps = int64_t{cmosClock} * 1000000 /
                        (b * height * duz120_camera::kLineTicks + duz120_camera::kFrameTicks);
    maxFps_ = static_cast<int32_t>(fps);
    if (usb3Host) {
        // On a USB 3 host D follows the full sensor, not the window: maxWidth x maxHeight x fps x
        // bytes per sample, in millions.
        const float pixels = static_cast<float>(maxHeight) * static_cast<float>(maxWidth) *
                             static_cast<float>(fps) * (output16Bit ? 2.0f : 1.0f);
        dataRateLimit_ = static_cast<int32_t>(pixels / 1000.0f / 1000.0f);
    } else {
        dataRateLimit_ = duz120::kUsb2DataRate;
    }
    // Used only for the debug line below.
    const double dataRate = static_cast<double>(width * height * b * b * fps) / 1e6;
    DebugPrintf("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f pkg:0x%x \n", cmosClock.load(),
                dataRate, static_cast<double>(fps), lineLength.load());
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetFPSPerc(int32_t percent, bool autoFps) {
    auto lock = LockControls();
    const ZlkControlLimits& l = Row.info.limits;
    const int32_t p = std::clamp(percent, l.bandwidthMin, l.bandwidthMax);
    // autoBandwidth is assigned after this test, so only the call that switches automatic on takes
    // the host default; later automatic calls store the clamped percentage.
    if (autoFps && !autoBandwidth) {
        bandwidthPercent = usb3Host ? duz120::kAutoBandwidthUsb3 : duz120::kAutoBandwidthUsb2;
    } else {
        bandwidthPercent = p;
    }
    CalcMaxFPS();
    autoBandwidth = autoFps;
    // The bandwidth is a share of the data rate the host allows (CalcMaxFPS).
    const double limit = std::max(dataRateLimit_.load(), 1);
    return zur120::writeLineLength(*this, limit, p, duz120_camera::kLineLengthMaxUs);
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetExp(uint64_t us, bool autoExp) {
    auto lock = LockControls();
    // When storeExposure returns false nothing is written and the call still returns true.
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
    // Written with the lock held again; in long-exposure mode the register holds kLongLines.
    return zur120::writeExposureLines(*this, duz120_camera::kLongLines);
}

template <const Duz120Row& Row>
bool Duz120Family<Row>::SetHighSpeedMode(bool on) {
    {
        auto lock = LockControls();
        // Nothing is stored above 99999 us, so the flag is not kept from such a call.
        if (exposureUs > duz120_camera::kFastClockMaxUs) {
            return false;
        }
        highSpeed = on;
    }
    // The new base takes effect by computing the over-clocked clock again, then the line length
    // for it.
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
        // reading starts at 0, so a read that leaves it untouched also keeps the last temperature.
        fx3.ReadCameraRegister(kTemperature, &reading);
    }
    if (reading != 0) {
        // E.g. a reading of 400 gives 400 x 0.75 - 280 = 20 C.
        lastTemperature_ = static_cast<float>(reading) * 0.75f - 280.0f;
    }
    sensorTemp = lastTemperature_.load();
    return lastTemperature_;
}

// Explicit instantiations for the extern declarations in Camera120U3.h.
template class Duz120Family<kRar120URI>;
template class Duz120Family<kZiz120IDO>;
