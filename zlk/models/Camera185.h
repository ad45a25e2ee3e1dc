#pragma once

#include <cstdint>

#include "zlk/CameraBase.h"
#include "zlk/CameraCool.h"
#include "zlk/models/Rur185Row.h"
#include "zlk/models/Rur185Sensor.h"

// The RUR185AD and its cooled twin, written once over the base class and the row
// (Rur185Row.h). The FPGA times the frame: it holds VMAX (registers 16-18) and
// the line length (19-20) and starts and stops the stream (register 0); the
// sensor holds the shutter line.
//
// Timing: a line lasts lineLength x 1000 / clock us; a frame is the window's
// rows plus 20 lines; an exposure longer than the frame stretches it (VMAX), a
// shorter one starts later in it (the shutter line). From 1 s on, exposures are
// timed by the host (long-exposure mode).
//
// Threads: as Rur185Sensor.h; each setter holds the control lock around its
// writes.
template <class Base, const Rur185Row& Row>
class Rur185Family final : public Rur185Sensor<Base> {
  public:
    Rur185Family();
    ~Rur185Family() override;

    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    void SetBitDepth(bool sixteenBit) override;

    void Cam_SetResolution();
    void CalcMaxFPS();
};

using CCamera185C = Rur185Family<CCameraBase, kRur185AD>;
using CCamera185C_Cool = Rur185Family<CCameraCool, kRur185ADCool>;

// Compiled once, in Camera185.cpp.
extern template class Rur185Family<CCameraBase, kRur185AD>;
extern template class Rur185Family<CCameraCool, kRur185ADCool>;
