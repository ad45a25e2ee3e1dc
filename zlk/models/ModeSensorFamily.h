#pragma once

#include <cstdint>

#include "zlk/CameraBase.h"
#include "zlk/CameraCool.h"
#include "zlk/models/ModeSensorRow.h"
#include "zlk/models/SensorLineState.h"

// The cameras of the mode-register sensors (ModeSensorRow.h), written once over
// the base class (CCameraBase, or CCameraCool for a cooled twin) and the row.
// The twins differ only in their rows and bases; mono rows have no white
// balance.
//
// Timing: a line lasts lineLength x 1000 / clock us; a frame is the window's
// rows plus 17 lines; an exposure longer than the frame stretches it (VMAX), a
// shorter one starts later in it (SHS). From 1 s on, exposures are timed by the
// host (long-exposure mode); leaving it chooses the clock again.
//
// Threads: the setters run on the caller's thread, the automatic-exposure thread
// (SetExp, SetGain, SetWB) and the capture thread (SetFPSPerc); each holds the
// control lock around its writes. The clock's shortest line and the USB 2 host
// flag are this camera's own, guarded by the control lock.
template <class Base, const ModeSensorRow& Row>
class ModeSensorFamily final : public SensorLineState<Base, int32_t> {
  public:
    ModeSensorFamily();
    ~ModeSensorFamily() override;

    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    bool SetStartPos(int32_t x, int32_t y) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    bool SetBrightness(int32_t offset) override;
    // Outside hardware bin 2 the readout, clock, line length and exposure follow
    // the new mode; in hardware bin 2 the flag is only recorded.
    bool SetHighSpeedMode(bool on) override;
    // At bin 2 the window is programmed again for the new mode (through
    // Reconfigure); false, with the mode unchanged, when the window does not fit.
    bool SetHardwareBin(bool on) override;
    // False, changing nothing, below the binned clock.
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    // Mono rows: does nothing.
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;
    // The sensor's reading (12 bits two's complement, 1/16 C); the last good one
    // when the camera's answer fails or reads 0.
    float GetTemperature() override;

    // Sets the clock (kHz), its speed bits and shortest line; false when the
    // camera is not connected.
    bool SetCMOSClk(int32_t kHz);
    // The clock of the current mode; nothing when not connected.
    void SelectCMOSClk();
    // The readout for the output depth and the modes, and the host flag.
    void SetBitDepth(bool sixteenBit);
    // Programs the window and the transferred size.
    void Cam_SetResolution();

  private:
    bool HardwareBin2() const { return this->hardwareBin && this->bin == 2; }
    // The transferred rows and columns: the region with hardware binning on,
    // else the region times the bin.
    int32_t Rows() const;
    int32_t Columns() const;
    int32_t BytesPerSample() const { return this->output16Bit ? 2 : 1; }
    uint8_t GainBit() const;
    void CalcMaxFPS(int32_t frameTimeUs);
};
