/*
 * Implements the Doz1600Family template, built for two DOZ1600 sensor rows on the plain and the
 * cooled base. It programs set-up, readout, window, exposure, line length, gain, offset and colour
 * or mono adjustment through FPGA and sensor registers. InitSensorBinning picks a readout and its
 * shortest line. SetFPSPerc derives a line length no lower than that, then calls SetExp, which
 * turns the exposure into frame lines and a shutter start and stores the frame time CalcMaxFPS
 * rates. Readout, host flag, rate figures and window cache are read and written under the control
 * lock.
 */
#include "zlk/models/Camera1600.h"

#include <algorithm>
#include <chrono>

#include "support/Clock.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/Doz1600Sensor.h"
#include "zlk/models/FormatChange.h"
#include "zlk/models/SensorSetUp.h"

namespace camera1600 {

// Sensor registers.
constexpr uint16_t kGainLow = 82;
constexpr uint16_t kGainHigh = 84;
constexpr uint16_t kShutterStart = 87;
constexpr uint16_t kFrameTiming = 265;
constexpr uint16_t kRowTimingA = 280;
constexpr uint16_t kRowTimingB = 284;
constexpr uint16_t kRowTimingC = 286;
constexpr uint16_t kOffset = 460;
constexpr uint16_t kFirstRow = 476;
constexpr uint16_t kLastRow = 477;

// FPGA registers.
constexpr uint16_t kFpgaHold = 1;
constexpr uint16_t kFpgaFirstColumn = 2;
constexpr uint16_t kFpgaColumns = 4;
constexpr uint16_t kFpgaBinTiming = 6;
constexpr uint16_t kFpgaRows = 8;
constexpr uint16_t kFpgaOutputMode = 10;
constexpr uint16_t kFpgaReset = 11;
constexpr uint16_t kFpgaFrameLines = 16;
constexpr uint16_t kFpgaLineLength = 19;
constexpr FpgaColourGains kFpgaColourGains{.red = 13, .blue = 14};

constexpr uint8_t kFpgaPowerUp = 0x30;
constexpr uint8_t kStreamEnterLongBinned = 0xA3;
constexpr uint8_t kSixteenBitOutput = 0x10;
constexpr uint8_t kTwelveBitMode = 0x01;
// Added to the first delivered column in the FPGA column register: InitSensorBinning writes it
// alone, and SetStartPos adds the start column to it.
constexpr int32_t kColumnLead = 60;
constexpr uint8_t kBinTimingFull = 13;

// Shortest lines of the readouts.
constexpr int32_t kMinLineBinned = 397;
constexpr int32_t kMinLine10Bit = 435;
constexpr int32_t kMinLine12Bit = 680;

// Exposures from these values on, in us, run in long mode: the first when the host flag set in
// InitCamera is on, else the second.
constexpr uint64_t kLongFromUsUsb3 = 1000000;
constexpr uint64_t kLongFromUsUsb2 = 5000000;
constexpr int64_t kMaxFrameLines = 0xFFFFFF;
constexpr int64_t kMaxLineLength = 0xFFFF;
// Lines of a frame beyond the delivered rows; the frame time counts one less.
constexpr int32_t kFrameExtraLines = 200;
// Transfer rates that SetFPSPerc scales by the bandwidth percent into a frame rate; the second is
// used when usb2Host_ is set.
constexpr double kRateUsb3 = 390906.0;
constexpr double kRateUsb2 = 43272.0;

// Gain: 1/0.9375 code a step from 256; up to 300 on register 82, then 82 at its
// top and the rest on register 84, whose top is one less.
constexpr int32_t kGainSplit = 300;
constexpr double kGainStep = 0.9375;
constexpr int32_t kGainCodeBase = 256;
constexpr int32_t kGainLowTop = 576;
constexpr int32_t kGainHighTop = 575;
// Added to the mono pattern value before it goes to both colour-gain registers.
constexpr int32_t kPatternBase = 128;

// The Bayer phase offsets (dx, dy) of hardware binning: pairs 0 and 1 of bins
// 2, 3 and 4.
struct BinPhase {
    // The bin the pairs belong to, used as an index of binPhaseTable.
    size_t bin;
    std::array<std::array<int8_t, 2>, 2> pairs;
};
constexpr std::array<BinPhase, 3> kBinPhases{{
    {2, {{{0, -2}, {0, -2}}}},
    {3, {{{0, -4}, {-2, -6}}}},
    {4, {{{0, 2}, {0, 2}}}},
}};

void pauseMs(int64_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms));
}

}  // namespace camera1600

template <class Base, const Doz1600Row& R>
Doz1600Family<Base, R>::Doz1600Family()
    : SensorLineState<Base, int32_t>(R.info, R.traits.output, doz1600::kInitialMinLineLength) {
    // Copies the phase pairs into binPhaseTable at their bins; other entries are not touched here.
    for (const camera1600::BinPhase& phase : camera1600::kBinPhases) {
        for (size_t pair = 0; pair < phase.pairs.size(); ++pair) {
            this->binPhaseTable[phase.bin][pair] = phase.pairs[pair];
        }
    }
    // Caps the automatic exposure's upper limit at this family's before StartSensorCamera sets the
    // start values.
    this->autoExpMaxSec = std::min(this->autoExpMaxSec.load(), doz1600::kAutoExpMaxSec);
    StartSensorCamera(*this, R.logTag,
                      {.cmosClock = doz1600::kClockKHz,
                       .bandwidthPercent = doz1600::kBandwidthPercent,
                       .autoBandwidth = true,
                       .bandwidthUsb3 = doz1600::kBandwidthUsb3,
                       .lineLength = static_cast<uint16_t>(doz1600::kInitialMinLineLength),
                       .autoGainMax = doz1600::kAutoGainMax});
    SetWB(this->wbRed, this->wbBlue, this->autoWhiteBalance);
}

template <class Base, const Doz1600Row& R>
Doz1600Family<Base, R>::~Doz1600Family() {
    EndSensorCamera(*this, R.destructorTag);
}

template <class Base, const Doz1600Row& R>
int32_t Doz1600Family<Base, R>::Rows() const {
    // Delivered rows and columns: the transfer factor for the bin and hardware-bin switch times
    // the window size.
    return this->outputTraits.transferFactor(this->bin, this->hardwareBin) * this->height;
}

template <class Base, const Doz1600Row& R>
int32_t Doz1600Family<Base, R>::Columns() const {
    return this->outputTraits.transferFactor(this->bin, this->hardwareBin) * this->width;
}

template <class Base, const Doz1600Row& R>
void Doz1600Family<Base, R>::SelectClock() {
    // The clock is set only while connected; otherwise it keeps its value, and SetFPSPerc refuses
    // any clock below kClockKHz.
    if (this->fx3.connected) {
        this->cmosClock = doz1600::kClockKHz;
    }
}

template <class Base, const Doz1600Row& R>
uint8_t Doz1600Family<Base, R>::StreamRunValue() {
    // The run value SetExp passes on for the long-exposure switch: the base FPGA value, with the
    // binned bit added under hardware binning.
    const uint8_t binned = this->IsHardwareBin() ? doz1600::kStreamBinnedBit : 0;
    return static_cast<uint8_t>(this->fpgaReg0Base.load() | binned);
}

template <class Base, const Doz1600Row& R>
Doz1600Readout Doz1600Family<Base, R>::Readout() {
    // These getters copy their member under the control lock, the lock the setters hold when they
    // write it.
    auto lock = this->LockControls();
    return readout_;
}

template <class Base, const Doz1600Row& R>
bool Doz1600Family<Base, R>::Usb3HostFlag() {
    auto lock = this->LockControls();
    return usb3HostFlag_;
}

template <class Base, const Doz1600Row& R>
float Doz1600Family<Base, R>::MaxFps() {
    auto lock = this->LockControls();
    return maxFps_;
}

template <class Base, const Doz1600Row& R>
float Doz1600Family<Base, R>::DataRateMBs() {
    auto lock = this->LockControls();
    return dataRateMBs_;
}

template <class Base, const Doz1600Row& R>
bool Doz1600Family<Base, R>::InitCamera() {
    using namespace camera1600;
    if (!this->PrepareInit()) {
        return false;
    }
    BeginSensorInit(*this, &RunRowCapture<R>);
    CCameraFX3& fx3 = this->fx3;
    {
        auto lock = this->LockControls();
        fx3.WriteFPGAReg(kFpgaReset, 0x80);
    }
    pauseMs(20);
    {
        auto lock = this->LockControls();
        fx3.WriteFPGAReg(kFpgaReset, 0);
    }
    SendDoz1600Table(*this, doz1600PowerUpSet());
    {
        auto lock = this->LockControls();
        fx3.WriteFPGAReg(doz1600::kFpgaStream, 0);
    }
    pauseMs(20);
    {
        auto lock = this->LockControls();
        fx3.WriteFPGAReg(doz1600::kFpgaStream, kFpgaPowerUp);
        fx3.WriteFPGAReg(kFpgaOutputMode, kTwelveBitMode);
    }
    // The cooled base starts its cooler here, switched off.
    this->InitCameraHook();

    this->SetGamma(this->gamma);
    SetWB(this->wbRed, this->wbBlue, this->autoWhiteBalance);
    PatternAdjust(this->pattern);
    SetBrightness(this->brightness);
    {
        // The bandwidth default depends on the host. usb3HostFlag_ is set from usb3Host only here
        // and picks SetExp's long-exposure threshold. The clock comes before binning, gain and
        // exposure because SetExp divides by it.
        auto lock = this->LockControls();
        if (this->autoBandwidth) {
            this->bandwidthPercent =
                this->usb3Host ? doz1600::kBandwidthUsb3 : doz1600::kBandwidthPercent;
        }
        usb3HostFlag_ = this->usb3Host;
        SelectClock();
        InitSensorBinning(this->bin);
        SetGain(this->gain, this->autoGain);
        SetExp(this->exposureUs, this->autoExposure);
    }
    // The sensor is put to sleep after set-up; SetResolution wakes it around its changes.
    SleepSensor(*this);
    return true;
}

template <class Base, const Doz1600Row& R>
void Doz1600Family<Base, R>::InitSensorBinning(int32_t b) {
    using namespace camera1600;
    auto lock = this->LockControls();
    CCameraFX3& fx3 = this->fx3;
    // All readout writes sit between hold 1 and hold 0 on the FPGA.
    fx3.WriteFPGAReg(kFpgaHold, 1);
    this->bin = b;
    const bool sixteenBit = this->output16Bit;
    // With hardware binning, only bins 2 to 4 program a readout: bin 3 its own, and bins 2 and 4
    // the bin-2 one, with bin timing 6 or 8 and a 397 floor. Any other bin leaves the readout as
    // it was. Otherwise 10-bit is chosen only for 8-bit output in high-speed mode, else 12-bit
    // with a 680 floor.
    if (this->hardwareBin && b != 1) {
        if (b >= 2 && b <= 4) {
            const bool three = b == 3;
            readout_ = three ? Doz1600Readout::sensorBin3 : Doz1600Readout::sensorBin2;
            SendDoz1600Table(*this, doz1600Readout(readout_));
            fx3.WriteFPGAReg(kFpgaFirstColumn, kColumnLead);
            fx3.WriteFPGAReg(kFpgaBinTiming, three ? 6 : 8);
            fx3.WriteFPGAReg(kFpgaOutputMode, sixteenBit ? kSixteenBitOutput : 0);
            this->minLineLength_ = kMinLineBinned;
            DebugPrintf("InitSensorBinning",
                        three ? "-----Binning 3-------\n" : "-----Binning 2-------\n");
        }
    } else {
        if (!sixteenBit && this->highSpeed) {
            readout_ = Doz1600Readout::full10Bit;
            SendDoz1600Table(*this, doz1600Readout(readout_));
            fx3.WriteFPGAReg(kFpgaOutputMode, 0);
            this->minLineLength_ = kMinLine10Bit;
            DebugPrintf("InitSensorBinning", "-----Binning 1 10bit-------\n");
        } else {
            readout_ = Doz1600Readout::full12Bit;
            SendDoz1600Table(*this, doz1600Readout(readout_));
            // Output mode 0x11 for 16-bit and 0x01 for 8-bit from the 12-bit readout.
            fx3.WriteFPGAReg(kFpgaOutputMode,
                             sixteenBit ? kSixteenBitOutput | kTwelveBitMode : kTwelveBitMode);
            this->minLineLength_ = kMinLine12Bit;
            DebugPrintf("InitSensorBinning", "-----Binning 1 12bit-------\n");
        }
        fx3.WriteFPGAReg(kFpgaFirstColumn, kColumnLead);
        fx3.WriteFPGAReg(kFpgaBinTiming, kBinTimingFull);
    }
    fx3.WriteFPGAReg(kFpgaHold, 0);
}

template <class Base, const Doz1600Row& R>
bool Doz1600Family<Base, R>::SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) {
    // A running capture reads frames of the size it started with: it is
    // stopped around the change and started again.
    return ChangeFormat(
        *this, [&] { return WindowFits(*this, w, h, b, type); },
        [&] {
            // The sensor is woken before the change and put back to sleep after it, whether or not
            // the window is accepted.
            PowerUpSensor(*this);
            bool accepted = false;
            {
                auto lock = this->LockControls();
                // Checked again: the flags may have changed while the sensor powered up.
                accepted = WindowFits(*this, w, h, b, type);
                if (accepted) {
                    this->width = w;
                    this->height = h;
                    this->output16Bit = type == kOutputWide32 || type == kOutputRaw16;
                    this->usb2Host_ = !this->usb3Host;
                    // The readout is reprogrammed only for a hardware-bin bin change or a new
                    // image type; a software bin change only rescales the window.
                    if ((this->hardwareBin && b != this->bin) || type != this->outputImgType) {
                        InitSensorBinning(b);
                    }
                    this->bin = b;
                    this->outputImgType = type;
                    // Centres the window: maxWidth 4000, bin 2 and width 1000 give x = 1000.
                    // Cam_SetResolution then rewrites the row registers from the scaled start, and
                    // clock, line length and exposure follow in that order.
                    SetStartPos((this->maxWidth - b * w) / 2, (this->maxHeight - b * h) / 2);
                    Cam_SetResolution();
                    SelectClock();
                    SetFPSPerc(this->bandwidthPercent, this->autoBandwidth);
                    SetExp(this->exposureUs, this->autoExposure);
                }
            }
            SleepSensor(*this);
            return accepted;
        });
}

template <class Base, const Doz1600Row& R>
void Doz1600Family<Base, R>::Cam_SetResolution() {
    using namespace camera1600;
    auto lock = this->LockControls();
    CCameraFX3& fx3 = this->fx3;
    const int32_t b = this->bin;
    const int32_t h = this->height;
    const int32_t y = this->startY;
    const int32_t rows = Rows();
    const int32_t columns = Columns();
    DebugPrintf("Cam_SetResolution", "SetResolution! start pos x:%d y:%d iHeight:%d iWidth:%d \n",
                this->startX.load(), y, rows, columns);
    fx3.WriteFPGAReg(kFpgaHold, 1);
    // Row registers count sensor rows, so start and height are scaled by the bin. Example: bin 2,
    // startY 100 and height 500 give first 232, last 1236, timing A and C 1047, B 1048 and frame
    // 1199. The FPGA gets the delivered row and column counts in 2 bytes each.
    fx3.WriteCameraRegister(kFirstRow, static_cast<uint16_t>(b * y + 32));
    fx3.WriteCameraRegister(kLastRow, static_cast<uint16_t>((y + h) * b + 36));
    fx3.WriteCameraRegister(kRowTimingA, static_cast<uint16_t>(b * h + 47));
    fx3.WriteCameraRegister(kRowTimingC, static_cast<uint16_t>(b * h + 47));
    fx3.WriteCameraRegister(kRowTimingB, static_cast<uint16_t>(b * h + 48));
    fx3.WriteCameraRegister(kFrameTiming, static_cast<uint16_t>(b * h + 199));
    WriteFpgaWide(fx3, kFpgaRows, static_cast<uint32_t>(rows), 2);
    WriteFpgaWide(fx3, kFpgaColumns, static_cast<uint32_t>(columns), 2);
    fx3.WriteFPGAReg(kFpgaHold, 0);
}

template <class Base, const Doz1600Row& R>
bool Doz1600Family<Base, R>::SetStartPos(int32_t x, int32_t y) {
    using namespace camera1600;
    auto lock = this->LockControls();
    CCameraFX3& fx3 = this->fx3;
    const int32_t b = this->bin;
    // Aligns the start to a step of 6 for bin 3 and of 4 otherwise.
    FitWindowStart(*this, x, y, b == 3 ? 6 : 4);
    DebugPrintf("SetStartPos", "startPos: (%d, %d)\n", x, y);
    const std::array<int32_t, 6> window{
        x, y, this->width, this->height, b, this->hardwareBin ? 1 : 0};
    // The dark buffer and the HPC table, when enabled, are rebuilt only when position, size, bin
    // or hardware-bin switch differ from the last call.
    if (window != windowCache_) {
        if (this->cutDark) {
            this->AdjustDarkBuff();
        }
        if (this->hpcEnabled) {
            this->AdjustHPCTable();
        }
        windowCache_ = window;
    }
    int32_t column = x;
    // Hardware binning delivers binned columns, so the column is x / bin, with bin 4 divided by 2
    // since its readout is bin 2's. Example: x 300 at bin 3 gives 100 and lead 160. x 1000
    // unbinned gives lead 1060, written as low byte 36 and high byte 4.
    if (this->IsHardwareBin()) {
        column = b == 4 ? x / 2 : x / b;
    }
    const int32_t lead = column + kColumnLead;
    fx3.WriteFPGAReg(kFpgaHold, 1);
    fx3.WriteFPGAReg(kFpgaFirstColumn, static_cast<uint16_t>(lead & 0xFF));
    fx3.WriteFPGAReg(kFpgaFirstColumn + 1, static_cast<uint16_t>((lead >> 8) & 0xFF));
    fx3.WriteFPGAReg(kFpgaHold, 0);
    // A running stream is stopped around the row writes and started again; the result then comes
    // from the start write.
    const bool running = this->captureRunning;
    if (running) {
        fx3.WriteFPGAReg(doz1600::kFpgaStream, Doz1600StreamStop(*this));
    }
    fx3.WriteCameraRegister(kFirstRow, static_cast<uint16_t>(y + 32));
    fx3.WriteCameraRegister(kLastRow, static_cast<uint16_t>(y + b * this->height + 36));
    if (running) {
        return fx3.WriteFPGAReg(doz1600::kFpgaStream, Doz1600StreamStart(*this));
    }
    return true;
}

template <class Base, const Doz1600Row& R>
bool Doz1600Family<Base, R>::SetExp(uint64_t us, bool autoExp) {
    using namespace camera1600;
    auto lock = this->LockControls();
    CCameraFX3& fx3 = this->fx3;
    this->autoExposure = autoExp;
    const SensorExposure exposure =
        ClampSensorExposure(us, this->limits, usb3HostFlag_ ? kLongFromUsUsb3 : kLongFromUsUsb2);
    this->exposureUs = exposure.us;
    const bool binned = this->IsHardwareBin();
    SwitchLongExposureMode(*this, exposure.longMode, StreamRunValue(),
                           binned ? kStreamEnterLongBinned : doz1600::kStreamEnterLong,
                           [this] { SelectClock(); });

    const int32_t rows = Rows();
    // The line time in us is lineLength x 1000 / clock, so 1000 at 50000 kHz is 20 us. The frame
    // time counts rows + 199 lines: 1000 rows give 23980 us, stored for CalcMaxFPS.
    const auto lineUs = static_cast<float>(static_cast<double>(this->lineLength.load()) * 1000.0 /
                                           static_cast<double>(this->cmosClock.load()));
    // The line time is single precision as the sensor's timing has it; the sums
    // around it run in double, so long exposures keep their lines.
    const auto frameTime = static_cast<int32_t>(static_cast<double>(rows + kFrameExtraLines - 1) *
                                                static_cast<double>(lineUs));
    this->frameTimeUs = frameTime;
    CalcMaxFPS();

    const auto exposureLines =
        static_cast<int64_t>(static_cast<double>(exposure.us) / static_cast<double>(lineUs));
    int64_t vmax = 0;
    int64_t ssh1 = 1;
    // An exposure longer than the frame stretches VMAX to its lines with SSH1 at 1. A shorter one
    // keeps VMAX at rows + 200 and starts the shutter later, never before 1. With 1000 rows and 20
    // us lines, 10000 us gives 500 lines, VMAX 1200, SSH1 700 and exposureReg 498; 100000 us gives
    // VMAX 5001, SSH1 1 and exposureReg 4998.
    if (exposure.us > static_cast<uint64_t>(frameTime)) {
        vmax = exposureLines + 1;
    } else {
        vmax = rows + kFrameExtraLines;
        ssh1 = std::max<int64_t>(vmax - exposureLines, 1);
    }
    vmax = std::min(vmax, kMaxFrameLines);
    this->exposureReg = static_cast<int32_t>(vmax - ssh1 - 2);
    DebugPrintf("SetExp", "VMAX:0x%x SSH1:0X%x %2.2fus 1f:%d mode:%d timeus:%d\n",
                static_cast<uint32_t>(vmax), static_cast<uint32_t>(ssh1),
                static_cast<double>(lineUs), frameTime, this->longExpMode ? 1 : 0,
                static_cast<int32_t>(exposure.us));

    fx3.WriteFPGAReg(kFpgaHold, 1);
    WriteFpgaWide(fx3, kFpgaFrameLines, static_cast<uint32_t>(vmax), 3);
    if (binned) {
        // Bin 4 takes bin 3's values here, although its readout is bin 2's.
        const int32_t b = this->bin;
        // shortFrame means VMAX below bin x height + 48; bin 2 writes 8 or 7, and the other bins 6
        // or 5.
        const bool shortFrame = vmax < int64_t{b} * this->height + 48;
        const uint8_t value = b == 2 ? (shortFrame ? 8 : 7) : (shortFrame ? 6 : 5);
        fx3.WriteFPGAReg(kFpgaBinTiming, value);
    }
    fx3.WriteFPGAReg(kFpgaHold, 0);
    // The shutter start goes after the hold is released, and its write decides the result.
    return fx3.WriteCameraRegister(kShutterStart, static_cast<uint16_t>(ssh1));
}

template <class Base, const Doz1600Row& R>
bool Doz1600Family<Base, R>::SetFPSPerc(int32_t percent, bool autoFps) {
    using namespace camera1600;
    auto lock = this->LockControls();
    CCameraFX3& fx3 = this->fx3;
    const int32_t clock = this->cmosClock;
    // Fails without writes while the clock is below kClockKHz.
    if (clock < doz1600::kClockKHz) {
        return false;
    }
    const int32_t p = std::clamp(percent, this->limits.bandwidthMin, this->limits.bandwidthMax);
    int32_t bandwidth = p;
    // Turning automatic bandwidth on resets the percent to the host's default; while it is already
    // on, the clamped value is taken.
    if (autoFps && !this->autoBandwidth) {
        bandwidth = this->usb3Host ? doz1600::kBandwidthUsb3 : doz1600::kBandwidthPercent;
    }
    this->bandwidthPercent = bandwidth;
    this->autoBandwidth = autoFps;
    const int32_t rows = Rows();
    const int32_t columns = Columns();
    const double rate = this->usb2Host_ ? kRateUsb2 : kRateUsb3;
    // The frame rate is host rate x percent x 10 over the bytes of a frame. The line length is the
    // clock periods of one line out of rows + 200, floored at the readout's shortest and capped at
    // 16 bits. Example: USB3, 80 percent, 8-bit, 1000 x 1000 gives 312.72 fps and a 2.665 us line,
    // 133 periods at 50000 kHz, raised to the floor.
    const double fps = rate * bandwidth * 10.0 / (this->output16Bit ? 2 : 1) / rows / columns;
    const auto computed =
        static_cast<int64_t>(clock * (1000000.0 / fps / (rows + kFrameExtraLines)) / 1000);
    const int64_t length =
        std::min(std::max<int64_t>(computed, this->minLineLength_), kMaxLineLength);
    this->lineLength = static_cast<uint16_t>(length);
    fx3.WriteFPGAReg(kFpgaHold, 1);
    WriteFpgaWide(fx3, kFpgaLineLength, static_cast<uint32_t>(length), 2);
    fx3.WriteFPGAReg(kFpgaHold, 0);
    DebugPrintf("SetFPSPerc", "clk:%d fps:%2.2f  value:%d pkg:%d \n", clock, fps, p,
                static_cast<int32_t>(length));
    // SetExp recomputes VMAX and the frame time for the new line length; CalcMaxFPS then refreshes
    // the figures from that frame time.
    SetExp(this->exposureUs, this->autoExposure);
    CalcMaxFPS();
    return true;
}

template <class Base, const Doz1600Row& R>
void Doz1600Family<Base, R>::CalcMaxFPS() {
    auto lock = this->LockControls();
    const int32_t frameTime = this->frameTimeUs;
    // Without a frame time, the stored figures stay as they were.
    if (frameTime <= 0) {
        return;
    }
    const float fps = 1000000.0f / static_cast<float>(frameTime);
    // Counts 2 bytes a sample for 16-bit output: a 23980 us frame gives 41.7 fps, and 1000 x 1000
    // at 8-bit gives 41.7 MB/s.
    const float rate = static_cast<float>(Rows()) * static_cast<float>(Columns()) *
                       (this->output16Bit ? 2.0f : 1.0f) * fps / 1000.0f / 1000.0f;
    maxFps_ = fps;
    dataRateMBs_ = rate;
    DebugPrintf("CalcMaxFPS", "calc fps: clk:%d data:%2.1f fps:%2.1f framelen:%dms  pkg:%d \n",
                this->cmosClock.load(), static_cast<double>(rate), static_cast<double>(fps),
                frameTime / 1000, static_cast<int32_t>(this->lineLength.load()));
}

template <class Base, const Doz1600Row& R>
bool Doz1600Family<Base, R>::SetGain(int32_t value, bool autoGainOn) {
    using namespace camera1600;
    auto lock = this->LockControls();
    this->autoGain = autoGainOn;
    value = std::clamp(value, this->limits.gainMin, this->limits.gainMax);
    this->gain = value;
    // Up to 300, register 82 takes value / 0.9375 + 256 and 84 stays at 256. Above it, 82 stays at
    // 576 and 84 takes the rest, capped at 575. So 150 gives 416 on 82, 300 gives 576, and 450
    // gives 416 on 84. The result is true whatever the writes return.
    int32_t low = kGainLowTop;
    int32_t high = kGainCodeBase;
    if (value <= kGainSplit) {
        low = static_cast<int32_t>(value / kGainStep) + kGainCodeBase;
    } else {
        high = std::min(static_cast<int32_t>((value - kGainSplit) / kGainStep) + kGainCodeBase,
                        kGainHighTop);
    }
    this->fx3.WriteCameraRegister(kGainLow, static_cast<uint16_t>(low));
    this->fx3.WriteCameraRegister(kGainHigh, static_cast<uint16_t>(high));
    return true;
}

template <class Base, const Doz1600Row& R>
bool Doz1600Family<Base, R>::SetBrightness(int32_t offset) {
    auto lock = this->LockControls();
    // Stored and written unclamped; the result is the register write's.
    this->brightness = offset;
    return this->fx3.WriteCameraRegister(camera1600::kOffset, static_cast<uint16_t>(offset));
}

template <class Base, const Doz1600Row& R>
void Doz1600Family<Base, R>::SetWB(int32_t red, int32_t blue, bool autoWb) {
    // Only colour models have white balance; mono models use the same registers in PatternAdjust.
    if constexpr (R.info.capabilities.colour) {
        ApplyFpgaWhiteBalance(*this, red, blue, autoWb, true, camera1600::kFpgaColourGains);
    }
}

template <class Base, const Doz1600Row& R>
void Doz1600Family<Base, R>::PatternAdjust(int32_t value) {
    using namespace camera1600;
    // Mono only: the clamped pattern plus 128 goes to both colour-gain registers under hold, so 0
    // writes 128.
    if constexpr (!R.info.capabilities.colour) {
        auto lock = this->LockControls();
        value = std::clamp(value, this->limits.patternMin, this->limits.patternMax);
        this->pattern = value;
        const auto written = static_cast<uint16_t>(value + kPatternBase);
        this->fx3.WriteFPGAReg(kFpgaHold, 1);
        this->fx3.WriteFPGAReg(kFpgaColourGains.red, written);
        this->fx3.WriteFPGAReg(kFpgaColourGains.blue, written);
        this->fx3.WriteFPGAReg(kFpgaHold, 0);
    }
}

template <class Base, const Doz1600Row& R>
bool Doz1600Family<Base, R>::SetHighSpeedMode(bool on) {
    {
        auto lock = this->LockControls();
        this->highSpeed = on;
        // The readout depends on high speed only for unbinned 8-bit output, so in these cases the
        // flag is only stored.
        if (this->IsHardwareBin() || this->output16Bit) {
            return true;
        }
    }
    // Reruns the whole chain: readout, window, start, exposure, gain, then the line length, which
    // calls SetExp again.
    return this->Reconfigure([this] {
        auto lock = this->LockControls();
        InitSensorBinning(this->bin);
        Cam_SetResolution();
        SetStartPos(this->startX, this->startY);
        SetExp(this->exposureUs, this->autoExposure);
        SetGain(this->gain, this->autoGain);
        SetFPSPerc(this->bandwidthPercent, this->autoBandwidth);
    });
}

template <class Base, const Doz1600Row& R>
bool Doz1600Family<Base, R>::SetHardwareBin(bool on) {
    {
        auto lock = this->LockControls();
        const int32_t b = this->bin;
        // Outside bins 2 to 4 the switch selects no readout, so only the flag is stored.
        if (b < 2 || b > 4) {
            this->hardwareBin = on;
            return true;
        }
    }
    bool applied = false;
    const bool restarted = this->Reconfigure([this, on, &applied] {
        // The flag is swapped and the readout redone if it changed, then SetResolution re-fits and
        // re-centres the window. On rejection the old flag and readout come back; on success the
        // start saved before is put back.
        bool was = on;
        {
            auto lock = this->LockControls();
            was = this->hardwareBin.exchange(on);
            if (was != on) {
                InitSensorBinning(this->bin);
            }
        }
        const int32_t x = this->startX;
        const int32_t y = this->startY;
        applied = SetResolution(this->width, this->height, this->bin, this->outputImgType);
        if (!applied) {
            auto lock = this->LockControls();
            this->hardwareBin = was;
            if (was != on) {
                InitSensorBinning(this->bin);
            }
            return;
        }
        SetStartPos(x, y);
    });
    // True only when the window was applied and Reconfigure reported success.
    return applied && restarted;
}

template <class Base, const Doz1600Row& R>
bool Doz1600Family<Base, R>::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    return this->OutputFrame(buffer, length, waitMs);
}

template <class Base, const Doz1600Row& R>
float Doz1600Family<Base, R>::GetTemperature() {
    return ReadSensorTemperature(*this);
}

// The four built models: two sensor rows, each on the plain and on the cooled base.
template class Doz1600Family<CCameraBase, kViz1600ER>;
template class Doz1600Family<CCameraBase, kZiv1600EZ>;
template class Doz1600Family<CCameraCool, kViz1600ERCool>;
template class Doz1600Family<CCameraCool, kZiv1600EZCool>;
