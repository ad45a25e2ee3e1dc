#pragma once

#include <cstdint>

#include "zlk/CameraBase.h"
#include "zlk/models/Rur185Sensor.h"
#include "zlk/models/Vez136Row.h"

// The VEZ136UZ camera (Vez136Row.h). Its start position, black level, HighSpeed
// and hardware-bin switches and temperature are the RUR185 sensor's
// (Rur185Sensor.h); this class adds its own set-up (a few writes), timing in the
// sensor's registers, clock switch for long exposures, gain and white balance.
//
// Timing: r = 148500 / clock; the line length counts 148.5 MHz periods and a
// line lasts trunc(lineLength / r) x 1000 / clock us. From 500 ms on, exposures
// run at the slowest clock (37125 kHz) and the line length follows it.
class CCamera136C final : public Rur185Sensor<CCameraBase> {
  public:
    CCamera136C();
    ~CCamera136C() override;

    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    void SetBitDepth(bool sixteenBit) override;

    void Cam_SetResolution();
    void CalcMaxFPS();

  private:
    // 148500 / clock: 1, 2 or 4.
    int32_t TimeBaseRatio() const;
    // One line in us at the current clock and line length.
    float LineUs() const;
};
