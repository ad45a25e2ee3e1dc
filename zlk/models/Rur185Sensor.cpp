/*
 * Carries the RUR185 register-map operations shared by its cameras, over either base class. Clock
 * choice sets the sensor's clock register and the shortest line; the window goes to the sensor and
 * to the FPGA's output size; the depth, bandwidth and FPS steps are building blocks that derived
 * models call from their own setters. SetHighSpeedMode re-runs depth, clock, bandwidth, exposure
 * and black level in that order, on the values already stored. Only the CCameraBase and
 * CCameraCool versions are built here.
 */
#include "zlk/models/Rur185Sensor.h"

#include <algorithm>

#include "zlk/DebugPrint.h"
#include "zlk/models/SensorSetUp.h"

namespace sensor185 {

// Sensor registers: 8-bit at 16-bit addresses; the window sizes are written two bytes wide, low
// byte first.
constexpr uint16_t kHold = 0x3001;
constexpr uint16_t kBitDepthA = 0x3005;
constexpr uint16_t kBinning = 0x3006;
constexpr uint16_t kClock = 0x3009;
constexpr uint16_t kOffsetLow = 0x300A;
constexpr uint16_t kOffsetHigh = 0x300B;
constexpr uint16_t kStartY = 0x3038;
constexpr uint16_t kWindowHeight = 0x303A;
constexpr uint16_t kStartX = 0x303C;
constexpr uint16_t kWindowWidth = 0x303E;
constexpr uint16_t kBitDepthB = 0x3044;

// FPGA register numbers, a separate space from the sensor's.
constexpr uint16_t kFpgaHold = 1;
constexpr uint16_t kFpgaFormat = 2;
constexpr uint16_t kFpgaWidth = 4;
constexpr uint16_t kFpgaBinning = 6;
constexpr uint16_t kFpgaHeight = 8;

}  // namespace sensor185

template <class Base>
Rur185Sensor<Base>::Rur185Sensor(const ZlkModelInfo& info, const Usb3OutputTraits& output,
                                 const Rur185Clocks& clocks)
    : SensorLineState<Base, int32_t>(info, output, clocks.initialMinLineLength), clocks_(clocks) {}

template <class Base>
int32_t Rur185Sensor<Base>::Rows() const {
    // Hardware bin makes the sensor bin by itself, so its output is the stored height; otherwise
    // the unbinned rows are sent (bin 2, height 600: 600 against 1200).
    return this->hardwareBin ? this->height.load() : this->bin * this->height;
}

template <class Base>
int32_t Rur185Sensor<Base>::Columns() const {
    return this->hardwareBin ? this->width.load() : this->bin * this->width;
}

template <class Base>
bool Rur185Sensor<Base>::SetCMOSClk(int32_t kHz) {
    if (!this->fx3.connected) {
        return false;
    }
    auto lock = this->LockControls();
    DebugPrintf("SetCMOSClk", "set clk %d M!\n", kHz);
    const bool binned = HardwareBin2();
    const Rur185Clock* chosen = nullptr;
    for (const Rur185Clock* c : {&clocks_.highSpeed, &clocks_.normal}) {
        if (c->kHz == kHz) {
            chosen = c;
        }
    }
    if (binned && kHz == clocks_.binned.kHz) {
        chosen = &clocks_.binned;
    }
    this->fx3.WriteSensorReg(sensor185::kClock, chosen ? chosen->value : clocks_.otherValue);
    this->minLineLength_ = chosen ? chosen->minLineLength : clocks_.otherMinLineLength;
    // binnedMinLineAlways keeps the binned shortest line in hardware bin 2 even when another clock
    // was set.
    if (binned && clocks_.binnedMinLineAlways) {
        this->minLineLength_ = clocks_.binned.minLineLength;
    }
    this->cmosClock = kHz;
    return true;
}

template <class Base>
void Rur185Sensor<Base>::SelectCMOSClk() {
    // Precedence: hardware bin 2 first, then the normal clock when HighSpeed is off or the output
    // is 16-bit, else the HighSpeed clock.
    const Rur185Clock& c = HardwareBin2()                          ? clocks_.binned
                           : !this->highSpeed || this->output16Bit ? clocks_.normal
                                                                   : clocks_.highSpeed;
    SetCMOSClk(c.kHz);
}

template <class Base>
void Rur185Sensor<Base>::ProgramWindow(bool fpgaHold, int32_t binnedExtraWidth) {
    const int32_t b = this->bin;
    const bool binned = this->hardwareBin && b == 2;
    DebugPrintf("Cam_SetResolution", "SetResolution!\n");
    CCameraFX3& fx3 = this->fx3;
    if (fpgaHold) {
        fx3.WriteFPGAReg(sensor185::kFpgaHold, 1);
    }
    // Only in hardware bin 2 does the sensor bin (0x22, FPGA binning 7); otherwise the sensor
    // reads unbinned and the FPGA gets 0x0D.
    fx3.WriteSensorReg(sensor185::kBinning, binned ? 0x22 : 0);
    fx3.WriteFPGAReg(sensor185::kFpgaFormat, 4);
    fx3.WriteFPGAReg(sensor185::kFpgaBinning, binned ? 7 : 0x0D);
    const int32_t sensorWidth = b * this->width + (binned ? binnedExtraWidth : 0);
    WriteSensorWide(this->fx3, sensor185::kWindowWidth, static_cast<uint32_t>(sensorWidth), 2);
    WriteSensorWide(this->fx3, sensor185::kWindowHeight, static_cast<uint32_t>(b * this->height),
                    2);
    // The FPGA takes the transferred size: in hardware bin 2 with width 968 the sensor window is
    // 1936 wide but the FPGA is told 968.
    WriteFpgaWide(this->fx3, sensor185::kFpgaHeight, static_cast<uint32_t>(Rows()), 2);
    WriteFpgaWide(this->fx3, sensor185::kFpgaWidth, static_cast<uint32_t>(Columns()), 2);
    if (fpgaHold) {
        fx3.WriteFPGAReg(sensor185::kFpgaHold, 0);
    }
}

template <class Base>
bool Rur185Sensor<Base>::WriteConversion(bool sixteenBit) {
    this->output16Bit = sixteenBit;
    // 8-bit HighSpeed readout is only chosen with HighSpeed on, 8-bit output and outside hardware
    // bin 2.
    const bool twelveBit = !this->highSpeed || sixteenBit || HardwareBin2();
    if (twelveBit) {
        this->fx3.WriteSensorReg(sensor185::kBitDepthB, 0x61);
        this->fx3.WriteSensorReg(sensor185::kBitDepthA, HardwareBin2() ? 0 : 1);
    } else {
        this->fx3.WriteSensorReg(sensor185::kBitDepthB, 0x60);
        this->fx3.WriteSensorReg(sensor185::kBitDepthA, 0);
    }
    // Stored for BandwidthFps, which picks the USB 2 or USB 3 rate by it.
    this->usb2Host_ = !this->usb3Host;
    return twelveBit;
}

template <class Base>
std::optional<int32_t> Rur185Sensor<Base>::TakeBandwidth(int32_t percent, bool autoFps) {
    // Refuses clocks below the binned one without touching the stored bandwidth or flag.
    if (this->cmosClock < clocks_.binned.kHz) {
        return std::nullopt;
    }
    const ZlkControlLimits& l = this->limits;
    int32_t used = std::clamp(percent, l.bandwidthMin, l.bandwidthMax);
    // Turning auto on from off resets to 80 %; with auto already on the clamped request stays.
    if (autoFps && !this->autoBandwidth) {
        used = rur185::kBandwidthPercent;
    }
    this->bandwidthPercent = used;
    this->autoBandwidth = autoFps;
    return used;
}

template <class Base>
float Rur185Sensor<Base>::BandwidthFps(int32_t percent) const {
    // Example: 80 % on USB 3, 8-bit, 1944 x 1224: 80 x 256981 x 10 / 2379456 gives about 86.4
    // frames a second.
    const float rate = this->usb2Host_ ? rur185::kRateUsb2 : rur185::kRateUsb3;
    return static_cast<float>(percent) * rate * 10.0f / static_cast<float>(BytesPerSample()) /
           static_cast<float>(Rows()) / static_cast<float>(Columns());
}

template <class Base>
bool Rur185Sensor<Base>::SetStartPos(int32_t x, int32_t y) {
    auto lock = this->LockControls();
    PlaceWindowStart(*this, x, y);
    WriteWindowStart(this->fx3, sensor185::kHold, sensor185::kStartX, sensor185::kStartY, x, y);
    return true;
}

template <class Base>
bool Rur185Sensor<Base>::SetBrightness(int32_t offset) {
    return ApplyBlackLevel(*this, sensor185::kOffsetHigh, sensor185::kOffsetLow, offset);
}

template <class Base>
bool Rur185Sensor<Base>::SetHighSpeedMode(bool on) {
    auto lock = this->LockControls();
    this->highSpeed = on;
    // In hardware bin 2 the binned clock and 12-bit readout apply regardless, so nothing is
    // reprogrammed.
    if (HardwareBin2()) {
        return true;
    }
    // Depth comes before the clock because the clock choice reads the stored depth; bandwidth and
    // exposure follow once the new clock is set.
    SetBitDepth(this->output16Bit);
    SelectCMOSClk();
    this->SetFPSPerc(this->bandwidthPercent, this->autoBandwidth);
    this->SetExp(this->exposureUs, this->autoExposure);
    SetBrightness(this->brightness);
    return true;
}

template <class Base>
bool Rur185Sensor<Base>::SetHardwareBin(bool on) {
    // At bin 1 hardware bin has no effect on the window, so only the flag is stored.
    if (this->bin == 1) {
        this->hardwareBin = on;
        return true;
    }
    return ReconfigureHardwareBin(*this, on);
}

template <class Base>
bool Rur185Sensor<Base>::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    return this->OutputFrame(buffer, length, waitMs);
}

template <class Base>
float Rur185Sensor<Base>::GetTemperature() {
    return ReadSensorTemperature(*this);
}

template class Rur185Sensor<CCameraBase>;
template class Rur185Sensor<CCameraCool>;
