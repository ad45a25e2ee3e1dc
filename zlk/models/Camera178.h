#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "support/Clock.h"
#include "zlk/CameraBase.h"
#include "zlk/CameraCool.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/SensorLineState.h"
#include "zlk/models/Zir178InitTable.h"
#include "zlk/models/Zir178Row.h"

// The ZIR178 camera family, written once over its base class (CCameraBase, or
// CCameraCool for the cooled twins) and its row (Zir178Row.h). The twins differ
// only in their rows and bases; the colour rows set the white balance in the
// FPGA, the mono rows have none.
//
// Registers: the sensor's are 8-bit at 16-bit addresses, the FPGA's 8-bit; wider
// values go low byte first into consecutive registers. Groups of sensor writes
// are bracketed by the sensor's hold register 0x3007 (1 ... 0), groups of FPGA
// writes by FPGA register 1.
//
// Timing: a line lasts lineLength x 1000 / clock us; a frame is the window's
// lines plus blankLines; an exposure longer than the frame stretches the frame
// (VMAX), a shorter one starts later in it (SHS). From 1 s on, exposures are
// timed by the host (long-exposure mode).
//
// Threads: the setters run on the caller's thread, the automatic-exposure thread
// (SetExp, SetGain, SetWB) and the capture thread (SetFPSPerc); each holds the
// control lock (CCameraBase::LockControls) around its writes. The readout's
// shortest line and the host flag are this camera's own.
template <class Base, const Zir178Row& Row>
class Zir178Family final : public SensorLineState<Base, uint16_t> {
  public:
    Zir178Family();
    ~Zir178Family() override;

    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    bool SetStartPos(int32_t x, int32_t y) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    bool SetBrightness(int32_t offset) override;
    bool SetHighSpeedMode(bool on) override;
    // At bin 2 or 4 the window is programmed again for the new mode (through
    // Reconfigure); false, with the mode unchanged, when the window does not fit
    // it.
    bool SetHardwareBin(bool on) override;
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    // Mono rows: does nothing.
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;
    // The sensor's reading (12 bits, 1/16 C); the last good one when the
    // camera's answer fails or reads 0.
    float GetTemperature() override;
    // Hardware binning on and a bin the sensor bins (2 or 4).
    bool IsHardwareBin() override;

    bool SetCMOSClk(int32_t kHz);
    // Picks the readout for the output width and the modes, and the host flag.
    void SetBitDepth(bool sixteenBit);
    // Programs the window and the transferred size.
    void Cam_SetResolution();
    void CalcMaxFPS();

  private:
    void SetClockForBinning();
    int32_t TransferFactor() const;
    int32_t BytesPerSample() const { return this->output16Bit ? 2 : 1; }
};

// The four cameras of the family.
using CCamera178C = Zir178Family<CCameraBase, kRar178ER>;
using CCamera178C_Cool = Zir178Family<CCameraCool, kRar178ERCool>;
using CCamera178M = Zir178Family<CCameraBase, kZev178OV>;
using CCamera178M_Cool = Zir178Family<CCameraCool, kZev178OVCool>;

// Compiled once, in Camera178.cpp.
extern template class Zir178Family<CCameraBase, kRar178ER>;
extern template class Zir178Family<CCameraCool, kRar178ERCool>;
extern template class Zir178Family<CCameraBase, kZev178OV>;
extern template class Zir178Family<CCameraCool, kZev178OVCool>;
