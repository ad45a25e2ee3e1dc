/*
 * Drives the two VUV031 models through one template over their row. InitCamera runs the sensor's
 * register sequences, switches on the clock and the FPGA stream, sets unity colour gains and then
 * applies every stored setting again. Each setter stores its value under the control lock and
 * writes sensor or FPGA registers. Several setters chain: SetResolution runs Cam_SetResolution,
 * then SetFPSPerc, then SetExp; SetFPSPerc and SetHighSpeedMode end in SetExp. Because of these
 * chains, frameTimeUs and the frame period always follow the window in force. Nested setters take
 * LockControls again on the same thread.
 */
#include "zlk/models/Camera031.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "support/Clock.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/FormatChange.h"
#include "zlk/models/SensorSetUp.h"

namespace camera031 {

// Sensor registers.
constexpr uint16_t kBlackLevel = 128;
constexpr uint16_t kClock = 199;
constexpr uint16_t kFramePeriod = 200;
constexpr uint16_t kExposure = 201;
constexpr uint16_t kGainStage = 204;
constexpr uint16_t kGainValue = 205;
constexpr uint16_t kColumns = 256;
constexpr uint16_t kFirstRow = 257;
constexpr uint16_t kLastRow = 258;

// FPGA registers.
constexpr uint16_t kFpgaStream = 0;
constexpr uint16_t kFpgaHold = 1;
constexpr uint16_t kFpgaBinningA = 2;
constexpr uint16_t kFpgaWidth = 4;
constexpr uint16_t kFpgaBinningB = 6;
constexpr uint16_t kFpgaHeight = 8;
constexpr uint16_t kFpgaFormat = 10;
constexpr uint16_t kFpgaFirstGain = 12;
constexpr uint16_t kFpgaLastGain = 15;

// FPGA data formats: 16-bit, 8-bit of the normal readout, 8-bit of HighSpeed.
constexpr uint8_t kFormat16 = 17;
constexpr uint8_t kFormat8 = 1;
constexpr uint8_t kFormat8HighSpeed = 0;
constexpr uint8_t kStreamOff = 0;
constexpr uint8_t kStreamIdle = 16;
constexpr uint8_t kUnityGain = 128;

constexpr uint8_t kStartCommand = 0xA9;

// Columns of the window go in steps of 16, rows of 2; register 256 counts 8.
constexpr int32_t kColumnStep = 16;
// Register 256 holds the first column in its low byte and the last in its high byte, both counted
// in units of 8.
constexpr int32_t kColumnUnit = 8;
// Extra columns a line reads beyond the window, without the sensor's binning.
constexpr int32_t kLineMargin = 16;
// Gain: the low range (0..15) and the stage values of each range.
constexpr int32_t kLowGainTop = 15;
// Two of these are equal (481), so a normal-mode high gain and a HighSpeed low gain select the
// same stage. Only the 128 added to the value register tells them apart.
constexpr uint16_t kLowStage = 483;
constexpr uint16_t kLowStageHighSpeed = 481;
constexpr uint16_t kHighStage = 481;
constexpr uint16_t kHighStageHighSpeed = 484;
// The bandwidth's limit on a USB 2 host, bytes a second.
constexpr int64_t kUsb2Rate = 43000000;

// Sleeps through currentClock(), like the other waits.
void sleepMs(int64_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms));
}

// The downcast is unchecked: it is only valid when the camera really is a CCameraPython, as each
// Vuv031Family is.
CCameraPython& python(CCameraBase& camera) {
    return static_cast<CCameraPython&>(camera);
}

}  // namespace camera031

// The stream's register writes hold the control lock, as the setters' do.
void vuv031::stopStream(CCameraBase& camera, const Usb3CaptureTraits& traits) {
    // Stops the sensor before the FPGA stream. The lock keeps a setter's writes from landing
    // between the two.
    auto lock = camera.LockControls();
    camera031::python(camera).SensorStop();
    camera.fx3.WriteFPGAReg(camera031::kFpgaStream, traits.streamStop);
}

void vuv031::startStream(CCameraBase& camera, const Usb3CaptureTraits& traits) {
    auto lock = camera.LockControls();
    // Starting runs in the reverse order of stopStream: the start command to the FX3, then the
    // sensor, then the FPGA stream.
    camera.fx3.SendCMD(camera031::kStartCommand);
    camera031::python(camera).SensorStart();
    camera.fx3.WriteFPGAReg(camera031::kFpgaStream, traits.streamStart);
}

template <const Vuv031Row& Row>
Vuv031Family<Row>::Vuv031Family() : CCameraPython(Row.info, Row.traits.output) {
    // The automatic exposure's own limit is this short sensor's (see
    // CCameraBase::AutoExpGain for how its rise still reaches the maximum).
    autoExpMaxSec = std::min(autoExpMaxSec.load(), 0);
    StartSensorCamera(*this, Row.logTag,
                      {.cmosClock = vuv031::kClockMHz,
                       .bandwidthPercent = vuv031::kBandwidthPercent,
                       .autoBandwidth = true,
                       .bandwidthUsb3 = vuv031::kBandwidthUsb3,
                       .lineLength = vuv031::kLineLength,
                       .autoGainMax = vuv031::kAutoGainMax});
    // On the mono row this call compiles to nothing; see SetWB.
    SetWB(wbRed, wbBlue, autoWhiteBalance);
}

template <const Vuv031Row& Row>
Vuv031Family<Row>::~Vuv031Family() {
    EndSensorCamera(*this, Row.destructorTag);
}

template <const Vuv031Row& Row>
int32_t Vuv031Family<Row>::LineColumns() const {
    // With hardware binning the sensor bins, so the width already counts the columns read.
    // Otherwise the read covers bin × width unbinned columns plus the 16-column margin; for
    // example, width 640 at bin 2 gives 1296.
    return hardwareBin ? width.load() : bin * width + camera031::kLineMargin;
}

template <const Vuv031Row& Row>
int32_t Vuv031Family<Row>::FrameRows() const {
    return hardwareBin ? height.load() : bin * height;
}

template <const Vuv031Row& Row>
int32_t Vuv031Family<Row>::FrameTimeUs() const {
    const int32_t w = LineColumns();
    const int32_t h = FrameRows();
    // Integer arithmetic: w = 1296 gives 1296 × 125 / 36 = 4500, so a line takes 5500 ns, or 4556
    // ns in HighSpeed. For 960 rows the frame takes 960 × 5.5 + 50 = 5330 us.
    const int32_t line =
        highSpeed ? std::max(w * 125 / 36 + 56, 1260) : std::max(w * 125 / 36 + 1000, 1000);
    return static_cast<int32_t>(static_cast<float>(h) * (static_cast<float>(line) / 1000.0f) +
                                50.0f);
}

template <const Vuv031Row& Row>
bool Vuv031Family<Row>::InitCamera() {
    // A failed PrepareInit returns before any register is written.
    if (!PrepareInit()) {
        return false;
    }
    // Hands the row's capture routine to the sensor set-up.
    BeginSensorInit(*this, &RunRowCapture<Row>);
    InitRegs1();
    camera031::sleepMs(10);
    InitRegs2();
    InitRegs3();
    InitRegs4();
    SensorPowerUp();
    LoadReadoutRegs();
    {
        auto lock = LockControls();
        // The clock, then two enables of the set-up (194 bit 2, 96 bit 0).
        fx3.WriteCameraRegister(camera031::kClock, vuv031::kClockMHz);
        fx3.SetCameraRegisterBits(194, 2, 2, 1);
        fx3.SetCameraRegisterBits(96, 0, 0, 1);
        // The stream is switched off, then set to idle after a 20 ms pause.
        fx3.WriteFPGAReg(camera031::kFpgaStream, camera031::kStreamOff);
    }
    camera031::sleepMs(20);
    {
        auto lock = LockControls();
        fx3.WriteFPGAReg(camera031::kFpgaStream, camera031::kStreamIdle);
        // Starts in 8-bit format; SetResolution later picks the format for the requested image
        // type.
        fx3.WriteFPGAReg(camera031::kFpgaFormat, camera031::kFormat8);
        fx3.WriteFPGAReg(camera031::kFpgaHold, 1);
        for (uint16_t reg = camera031::kFpgaFirstGain; reg <= camera031::kFpgaLastGain; ++reg) {
            fx3.WriteFPGAReg(reg, camera031::kUnityGain);
        }
        fx3.WriteFPGAReg(camera031::kFpgaHold, 0);
    }

    SetGamma(gamma);
    SetWB(wbRed, wbBlue, autoWhiteBalance);
    SetBrightness(brightness);
    // The host's default percent is chosen before SetHighSpeedMode, whose SetFPSPerc reads it.
    if (autoBandwidth) {
        bandwidthPercent = usb3Host ? vuv031::kBandwidthUsb3 : vuv031::kBandwidthUsb2;
    }
    // On a USB 2 host SetHighSpeedMode returns before it sets the gain and the exposure, so the
    // two calls after it are what applies them there.
    SetHighSpeedMode(highSpeed);
    SetGain(gain, autoGain);
    SetExp(exposureUs, autoExposure);
    return true;
}

template <const Vuv031Row& Row>
void Vuv031Family<Row>::CloseCamera() {
    // The power-down needs the link; closeCam runs either way.
    if (fx3.connected) {
        auto lock = LockControls();
        SensorPowerDown();
    }
    closeCam();
}

template <const Vuv031Row& Row>
bool Vuv031Family<Row>::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    // A running capture reads frames of the size it started with: it is
    // stopped around the change and started again.
    return ChangeFormat(
        *this, [&] { return WindowFits(*this, w, h, b, type); },
        [&] {
            auto lock = LockControls();
            if (!AcceptCentredWindow(*this, w, h, b, type)) {
                return false;
            }
            // Wide32 and Raw16 both use the 16-bit FPGA format. An 8-bit type uses the HighSpeed
            // format only when HighSpeed is on and the sensor does not bin.
            const bool sixteenBit = type == kOutputWide32 || type == kOutputRaw16;
            output16Bit = sixteenBit;
            const uint8_t format = sixteenBit                      ? camera031::kFormat16
                                   : !highSpeed || IsHardwareBin() ? camera031::kFormat8
                                                                   : camera031::kFormat8HighSpeed;
            fx3.WriteFPGAReg(camera031::kFpgaFormat, format);
            // The window goes first. SetFPSPerc then computes the frame period from the new
            // window, and SetExp refreshes frameTimeUs.
            Cam_SetResolution();
            SetFPSPerc(bandwidthPercent, autoBandwidth);
            SetExp(exposureUs, autoExposure);
            return true;
        });
}

template <const Vuv031Row& Row>
void Vuv031Family<Row>::WriteWindow() {
    const int32_t x = startX;
    const int32_t y = startY;
    const int32_t columns = bin * width;
    // For example, x = 32 with bin 2 and width 640 reads 1280 columns: first = 4, last = 1312 / 8
    // + 1 = 165, and the register gets 4 + 165 × 256 = 42244.
    const auto first = static_cast<uint32_t>(x / camera031::kColumnUnit);
    const auto last = static_cast<uint32_t>((x + columns) / camera031::kColumnUnit + 1);
    fx3.WriteCameraRegister(camera031::kColumns, static_cast<uint16_t>(first + last * 256));
    fx3.WriteCameraRegister(camera031::kFirstRow, static_cast<uint16_t>(y));
    // The last row is inclusive: y = 10, bin 2 and height 480 give 969.
    fx3.WriteCameraRegister(camera031::kLastRow, static_cast<uint16_t>(y + bin * height - 1));
}

template <const Vuv031Row& Row>
void Vuv031Family<Row>::Cam_SetResolution() {
    auto lock = LockControls();
    DebugPrintf("Cam_SetResolution", "SetResolution!\n");
    const bool sensorBins = hardwareBin;
    // The FPGA is told the binned size when the sensor bins and the unbinned size otherwise.
    // Binning registers 2 and 6 are set only for bin 2 with sensor binning.
    const auto sentWidth = static_cast<uint32_t>(sensorBins ? width.load() : bin * width);
    const auto sentHeight = static_cast<uint32_t>(sensorBins ? height.load() : bin * height);
    const bool binTwo = bin == 2 && sensorBins;
    fx3.WriteFPGAReg(camera031::kFpgaHold, 1);
    fx3.WriteFPGAReg(camera031::kFpgaBinningA, binTwo ? 2 : 0);
    fx3.WriteFPGAReg(camera031::kFpgaBinningB, binTwo ? 5 : 0);
    WriteWindow();
    // Each size spans two FPGA registers (8-9 and 4-5).
    WriteFpgaWide(fx3, camera031::kFpgaHeight, sentHeight, 2);
    WriteFpgaWide(fx3, camera031::kFpgaWidth, sentWidth, 2);
    fx3.WriteFPGAReg(camera031::kFpgaHold, 0);
}

template <const Vuv031Row& Row>
bool Vuv031Family<Row>::SetStartPos(int32_t x, int32_t y) {
    auto lock = LockControls();
    // PlaceWindowStart places the start in 16-column steps before the window registers are
    // rewritten.
    PlaceWindowStart(*this, x, y, camera031::kColumnStep);
    WriteWindow();
    return true;
}

template <const Vuv031Row& Row>
bool Vuv031Family<Row>::SetExp(uint64_t us, bool autoExp) {
    auto lock = LockControls();
    autoExposure = autoExp;
    const ZlkControlLimits& l = Row.info.limits;
    // An exposure below the row's minimum rises to it, and one above its maximum falls to it.
    us = std::clamp<uint64_t>(us, static_cast<uint64_t>(l.exposureMin),
                              static_cast<uint64_t>(l.exposureMax));
    exposureUs = us;
    // Register 201 counts microseconds: the automatic exposure's "very short"
    // damping (a register of 2 or less) never applies.
    exposureReg = static_cast<int32_t>(us);
    // Any exposure set here leaves long-exposure mode.
    if (longExpMode) {
        DebugPrintf("SetExp", "-----Exit long exp mode\n");
        longExpMode = false;
    }
    // Recomputed on each call, so every chain that ends in SetExp leaves frameTimeUs matching the
    // window and mode.
    frameTimeUs = FrameTimeUs();
    return fx3.WriteCameraRegister(camera031::kExposure, static_cast<uint16_t>(us));
}

template <const Vuv031Row& Row>
bool Vuv031Family<Row>::SetFPSPerc(int32_t percent, bool autoFps) {
    auto lock = LockControls();
    const int32_t w = LineColumns();
    const int32_t h = FrameRows();
    const int32_t clock = cmosClock;
    // This guard also keeps the divisions by w, h and the frame time away from zero and negative
    // values.
    if (clock < vuv031::kClockMHz || w <= 0 || h <= 0) {
        return false;
    }
    const ZlkControlLimits& l = Row.info.limits;
    const int32_t p = std::clamp(percent, l.bandwidthMin, l.bandwidthMax);
    // When automatic bandwidth is newly switched on, the host's default percent replaces the
    // request. Otherwise the clamped request is used.
    bandwidthPercent = autoFps && !autoBandwidth
                           ? (usb3Host ? vuv031::kBandwidthUsb3 : vuv031::kBandwidthUsb2)
                           : p;
    autoBandwidth = autoFps;

    // The frame time of the window in force: SetResolution sets the bandwidth
    // before the exposure.
    double fps = 1000000.0 / FrameTimeUs();
    lineLength = 0;
    if (!usb3Host) {
        // For example, 960 rows of 1296 columns give 43000000 / 960 / 1296 = 34. That is below the
        // truncated 187 fps of a 5330 us frame, so fps becomes 34.
        fps = static_cast<double>(std::min<int64_t>(camera031::kUsb2Rate / h / w, std::trunc(fps)));
    }
    // With fps 34 and 80 percent: 100000000 / 34 / 80 − 50 ≈ 36714.7, which truncates to 36714.
    // The result is clamped to the register's 16-bit range.
    const double period = std::trunc(100000000.0 / fps / p - 50.0);
    const auto value = static_cast<uint16_t>(std::clamp(period, 0.0, 65535.0));
    fx3.WriteCameraRegister(camera031::kFramePeriod, value);
    DebugPrintf("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f 1H:%dp value:%d pkg:%d \n", clock, fps,
                (output16Bit ? 2.0 : 1.0) * h * w * fps / 1000000.0, 0, p,
                static_cast<int32_t>(value));
    SetExp(exposureUs, autoExposure);
    return true;
}

template <const Vuv031Row& Row>
bool Vuv031Family<Row>::SetGain(int32_t value, bool autoGainOn) {
    auto lock = LockControls();
    const ZlkControlLimits& l = Row.info.limits;
    value = std::clamp(value, l.gainMin, l.gainMax);
    autoGain = autoGainOn;
    gain = value;
    const bool fast = highSpeed;
    // Gains 0..15 add 128 to the value register: gain 10 writes 208, while gain 40 writes 320. The
    // stage depends on the range and on HighSpeed.
    const bool low = value <= camera031::kLowGainTop;
    const uint16_t stage = low ? (fast ? camera031::kLowStageHighSpeed : camera031::kLowStage)
                               : (fast ? camera031::kHighStageHighSpeed : camera031::kHighStage);
    fx3.WriteCameraRegister(camera031::kGainStage, stage);
    fx3.WriteCameraRegister(camera031::kGainValue,
                            static_cast<uint16_t>(value * 8 + (low ? 128 : 0)));
    return true;
}

template <const Vuv031Row& Row>
bool Vuv031Family<Row>::SetBrightness(int32_t offset) {
    auto lock = LockControls();
    brightness = offset;
    fx3.WriteCameraRegister(camera031::kBlackLevel, static_cast<uint16_t>(offset));
    return true;
}

template <const Vuv031Row& Row>
void Vuv031Family<Row>::SetWB(int32_t red, int32_t blue, bool autoWb) {
    // Chosen at compile time from the row's colour capability: the mono row discards its arguments
    // and writes nothing.
    if constexpr (!Row.info.capabilities.colour) {
        static_cast<void>(red);
        static_cast<void>(blue);
        static_cast<void>(autoWb);
    } else {
        ApplyFpgaWhiteBalance(*this, red, blue, autoWb);
    }
}

template <const Vuv031Row& Row>
bool Vuv031Family<Row>::SetHighSpeedMode(bool on) {
    auto lock = LockControls();
    // The mode is stored before the host check, so later setters see it even when false is
    // returned.
    highSpeed = on;
    if (!usb3Host) {
        return false;
    }
    // With hardware binning, the mode is stored without reloading the readout program;
    // SetResolution's format choice reads it.
    if (IsHardwareBin()) {
        return true;
    }
    // The sensor and the stream stay stopped while the readout program is swapped and the
    // exposure, gain and bandwidth are written. Only then are both restarted.
    SensorStop();
    fx3.WriteFPGAReg(camera031::kFpgaStream, Row.traits.capture.streamStop);
    if (on) {
        LoadReadoutRegsHighSpeed();
    } else {
        LoadReadoutRegs();
    }
    SetExp(exposureUs, autoExposure);
    SetGain(gain, autoGain);
    SetFPSPerc(bandwidthPercent, autoBandwidth);
    SensorStart();
    fx3.WriteFPGAReg(camera031::kFpgaStream, Row.traits.capture.streamStart);
    return true;
}

template <const Vuv031Row& Row>
bool Vuv031Family<Row>::SetHardwareBin(bool on) {
    // At bin 1 only the flag changes, and later size calculations read it. Other bins go through
    // ReconfigureHardwareBin.
    if (bin == 1) {
        hardwareBin = on;
        return true;
    }
    return ReconfigureHardwareBin(*this, on);
}

template <const Vuv031Row& Row>
bool Vuv031Family<Row>::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    return OutputFrame(buffer, length, waitMs);
}

template <const Vuv031Row& Row>
float Vuv031Family<Row>::GetTemperature() {
    return ReadSensorTemperature(*this);
}

// These match the extern template declarations in the header, so both rows are compiled only here.
template class Vuv031Family<kZev031OD>;
template class Vuv031Family<kDav031AZ>;
