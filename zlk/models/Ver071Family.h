#pragma once

#include <cstdint>

#include "zlk/models/Ver071Camera.h"
#include "zlk/models/Ver071Row.h"

// The large cooled colour cameras (Ver071Row.h), written once over the row.
//
// Timing: the FPGA times every frame. A line lasts T = lineLength x 1000 /
// clock us; a frame is the sensor rows plus the row's extra lines (VMAX); an
// exposure longer than the frame stretches VMAX, a shorter one starts later
// in it (SHS). Exposures from 1 s on are long exposures: FPGA stream value 161,
// the capture's hook triggers and times them.
//
// Hardware bin 3 (HardwareBin flag and bin 3) reads the sensor's 3 x 3 mode:
// the FPGA delivers width x height; bins 2 and 4 are always binned by the frame
// output.
//
// Threads: the setters run on the caller's thread, the automatic-exposure
// thread (SetExp, SetGain, SetWB) and the capture thread (SetFPSPerc); each
// holds the control lock around its writes.
template <const Ver071Row& R>
class Ver071Family final : public Ver071Camera {
  public:
    Ver071Family();
    ~Ver071Family() override;

    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    bool SetStartPos(int32_t x, int32_t y) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    bool SetBrightness(int32_t offset) override;
    // Stores the flag; a row with a HighSpeed readout sets the window again.
    bool SetHighSpeedMode(bool on) override;
    // Stores the flag; with bin 3 or 4 the window is set again, the capture
    // stopped and restarted around it (false, changing nothing, when the window
    // does not fit).
    bool SetHardwareBin(bool on) override;
    // False, changing nothing, below the clock of 20250 kHz.
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    // Analog: stored and applied through SetGain.
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;
    // The thermistor's camera temperature.
    float GetTemperature() override;
    bool IsHardwareBin() override { return this->hardwareBin && this->bin == 3; }

    // Stores the clock (kHz); writes nothing. False when not connected.
    bool SetCMOSClk(int32_t kHz);
    // The output mode for the depth; takes the host flag.
    void SetBitDepth(bool sixteenBit);
    // Chooses the readout mode and programs the delivered size.
    void Cam_SetResolution();

  private:
    const Ver071ReadoutMode& Mode();
    int32_t SensorRows();
    int32_t DeliveredRows();
    int32_t DeliveredColumns();
    void CalcMaxFPS();
};
