#pragma once

#include <cstdint>
#include <optional>

#include "zlk/CameraBase.h"
#include "zlk/CameraCool.h"
#include "zlk/models/Rur185Row.h"
#include "zlk/models/SensorLineState.h"

// What every camera on the RUR185 sensor's register map does alike, written once
// over the camera's base class (CCameraBase, or CCameraCool for a cooled twin):
// the start position, black level, HighSpeed and hardware-bin switches, the
// temperature, the clock choice and the window. The RUR185AD family
// (Camera185.h) and the VEZ136UZ (Camera136.h) derive from it and add their
// set-up, timing, gain and white balance.
//
// Sensor registers are 8-bit at 16-bit addresses, wider values low byte first in
// consecutive registers; 0x3001 holds a group of sensor writes (1 ... 0), FPGA
// register 1 a group of FPGA writes where the model uses it.
//
// The shortest line of the current clock and the USB 2 host flag are this
// camera's own, guarded by the control lock.
template <class Base>
class Rur185Sensor : public SensorLineState<Base, int32_t> {
  public:
    Rur185Sensor(const ZlkModelInfo& info, const Usb3OutputTraits& output,
                 const Rur185Clocks& clocks);

    bool SetStartPos(int32_t x, int32_t y) override;
    bool SetBrightness(int32_t offset) override;
    // Outside hardware bin 2 the readout, clock, line length and exposure follow
    // the new mode; in hardware bin 2 the flag is only recorded.
    bool SetHighSpeedMode(bool on) override;
    // At bin 2 the window is programmed again for the new mode (through
    // Reconfigure); false, with the mode unchanged, when the window does not fit
    // it.
    bool SetHardwareBin(bool on) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;
    // The sensor's reading (12 bits two's complement, 1/16 C); the last good one
    // when the camera's answer fails or reads 0.
    float GetTemperature() override;

    // Sets the sensor clock (kHz) and its shortest line; false when the camera
    // is not connected.
    bool SetCMOSClk(int32_t kHz);
    // The clock of the current mode (Rur185Clocks); nothing when not connected.
    void SelectCMOSClk();
    // The readout for the output depth and the modes, and the host flag.
    virtual void SetBitDepth(bool sixteenBit) = 0;

  protected:
    bool HardwareBin2() const { return this->hardwareBin && this->bin == 2; }
    // The window's transferred rows and columns: the sensor's in hardware bin,
    // else the region times the bin.
    int32_t Rows() const;
    int32_t Columns() const;
    int32_t BytesPerSample() const { return this->output16Bit ? 2 : 1; }

    // Programs the sensor window and the FPGA's output size. `fpgaHold` brackets
    // it by FPGA register 1; `binnedExtraWidth` is added to the sensor width in
    // hardware bin 2.
    void ProgramWindow(bool fpgaHold, int32_t binnedExtraWidth);
    // The sensor half of SetBitDepth: stores the depth, writes the conversion
    // registers and the host flag; true for the 12-bit readout, false for 8-bit
    // HighSpeed.
    bool WriteConversion(bool sixteenBit);
    // Steps 1-2 of a bandwidth change: the percentage used, or nothing when the
    // clock is below the binned clock (refused, nothing changed).
    std::optional<int32_t> TakeBandwidth(int32_t percent, bool autoFps);
    // Frames a second the bandwidth allows at `percent` for the current window.
    float BandwidthFps(int32_t percent) const;

    const Rur185Clocks& clocks_;
};

extern template class Rur185Sensor<CCameraBase>;
extern template class Rur185Sensor<CCameraCool>;
