#pragma once

#include <array>
#include <cstdint>

#include "zlk/CameraBase.h"
#include "zlk/CameraCool.h"
#include "zlk/models/Doz1600Row.h"
#include "zlk/models/Doz1600Table.h"
#include "zlk/models/SensorLineState.h"

// The DOZ1600 camera family, written once over its base class (CCameraBase, or
// CCameraCool for the cooled twins) and its row (Doz1600Row.h). The colour rows
// set the white balance in the FPGA (registers 13 and 14); the mono rows have
// none and adjust the pattern there instead.
//
// Readout: one of four sub-tables of the sensor's table (InitSensorBinning):
// the sensor's 2 x 2 mode for hardware bin 2 and 4, its 3 x 3 mode for hardware
// bin 3, else full resolution in 10 bits (8-bit output with HighSpeed) or 12
// bits. The FPGA delivers the window times f on each side, f being 2 under
// hardware bin 4, 1 under hardware bin 2 and 3, else the bin; the frame output
// bins the rest in software.
//
// Timing: the FPGA times the frame. A line lasts lineLength x 1000 / clock us
// (single precision); a frame is the delivered rows plus 200 lines; an exposure
// longer than the frame stretches it (VMAX), a shorter one starts later in it
// (SSH1, sensor register 87). Exposures from 1 s on (5 s on a USB 2 host) are
// long exposures.
//
// The sensor sleeps unless it streams: InitCamera and SetResolution leave it
// asleep, the capture's stream start powers it up (Doz1600Sensor.h).
//
// Threads: the setters run on the caller's thread, the automatic-exposure
// thread and the capture thread (which applies exposure, gain, offset and start
// again at every stream start and lowers the bandwidth); each holds the control
// lock around its writes and the state it reads. The readout's shortest line,
// both host flags and the window last remapped are this camera's own.
template <class Base, const Doz1600Row& R>
class Doz1600Family final : public SensorLineState<Base, int32_t> {
  public:
    Doz1600Family();
    ~Doz1600Family() override;

    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    bool SetStartPos(int32_t x, int32_t y) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    bool SetBrightness(int32_t offset) override;
    // Under hardware binning or with 16-bit output only stores the flag;
    // otherwise reloads the readout through Reconfigure. False when a capture it
    // stopped did not start again.
    bool SetHighSpeedMode(bool on) override;
    // With a bin outside 2..4 only stores the flag; otherwise reloads the
    // readout and sets the window again through Reconfigure, keeping its start.
    // False, with the flag as it was, when the window does not fit the new mode,
    // or when a capture it stopped did not start again.
    bool SetHardwareBin(bool on) override;
    // False, changing nothing, below the clock of 37125 kHz.
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    // Mono rows: does nothing.
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    // Mono rows: 0..4, written as value + 128 to FPGA registers 13 and 14.
    void PatternAdjust(int32_t value) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;
    // The sensor's reading (12 bits, 1/16 C); the last good one when the
    // request fails or reads 0.
    float GetTemperature() override;

    // Loads the readout sub-table for `bin` and the modes, with the FPGA's
    // values and the shortest line that go with it; stores the bin.
    void InitSensorBinning(int32_t bin);
    // Programs the sensor's rows and the delivered size.
    void Cam_SetResolution();
    void CalcMaxFPS();

    // The readout last loaded, and the USB 3 host flag SetExp chooses its
    // long-exposure threshold by.
    Doz1600Readout Readout();
    bool Usb3HostFlag();
    // The last frame-rate report: frames a second and MB a second.
    float MaxFps();
    float DataRateMBs();

  private:
    // The delivered rows and columns: the window times the transfer factor.
    int32_t Rows() const;
    int32_t Columns() const;
    void SelectClock();
    uint8_t StreamRunValue();

    // Guarded by the control lock.
    Doz1600Readout readout_ = Doz1600Readout::full12Bit;
    bool usb3HostFlag_ = false;
    float maxFps_ = 0;
    float dataRateMBs_ = 0;
    // The window the dark frame and the hot-pixel table were last moved to:
    // start x, start y, width, height, bin, hardware bin; -1 before the first.
    std::array<int32_t, 6> windowCache_{-1, -1, -1, -1, -1, -1};
};

// The four cameras of the family.
using CCamera1600C = Doz1600Family<CCameraBase, kViz1600ER>;
using CCamera1600M = Doz1600Family<CCameraBase, kZiv1600EZ>;
using CCamera1600C_Cool = Doz1600Family<CCameraCool, kViz1600ERCool>;
using CCamera1600M_Cool = Doz1600Family<CCameraCool, kZiv1600EZCool>;

// Compiled once, in Camera1600.cpp.
extern template class Doz1600Family<CCameraBase, kViz1600ER>;
extern template class Doz1600Family<CCameraBase, kZiv1600EZ>;
extern template class Doz1600Family<CCameraCool, kViz1600ERCool>;
extern template class Doz1600Family<CCameraCool, kZiv1600EZCool>;
