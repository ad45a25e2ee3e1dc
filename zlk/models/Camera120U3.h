#pragma once

#include <cstdint>

#include "zlk/CameraBase.h"
#include "zlk/models/Duz120Row.h"

// The DUZ120 cameras on the USB 3 controller, written once over their row
// (Duz120Row.h): the colour RAR120UR-I and the mono ZIZ120ID-O. They open as
// every USB 3 camera does (no controller image).
//
// Registers: 16-bit sensor registers through the controller
// (WriteCameraRegister / ReadCameraRegister); stream control 0x301A: 0x10D8
// output off, 0x10DC on, 0x10DA while the clock changes.
//
// Clock (MHz): 83..107 with HighSpeed, 41..53 without, the base raised by the
// over-clock percentage (0..30); exposures from 100 ms run at 24. The frame is
// the window's lines plus 26; the exposure register counts lines of lineLength
// clock ticks; exposures needing more than 16 bits of lines, or above 4 s, enter
// the long-exposure mode, which the capture routine times and leaves.
//
// Bandwidth: the frame rate at the current clock gives the data-rate limit D
// (per camera; 43 on a USB 2 host), and the bandwidth percentage of D gives the
// line length.
//
// Threads: each setter holds the control lock around its writes, never across
// the clock change pauses (up to exposure / 500 ms, or a long exposure's line
// time).
template <const Duz120Row& Row>
class Duz120Family final : public CCameraBase {
  public:
    Duz120Family();
    ~Duz120Family() override;

    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    bool SetStartPos(int32_t x, int32_t y) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    bool SetBrightness(int32_t offset) override;
    // False, nothing stored, from 100 ms exposure.
    bool SetHighSpeedMode(bool on) override;
    // False above 100 ms exposure, with bandwidth, automatic flag and D stored
    // but the line length kept.
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    // False, nothing changed, from 100 ms exposure.
    bool SetOverClock(int32_t percent) override;
    // Mono row: does nothing.
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;
    // 0.75 C a step from -280 C; this camera's last reading when it reads 0.
    float GetTemperature() override;

    // Programs clock `clockMHz` (24: the slowest); false when not connected, or
    // when the gain-range register could not be read: then it is left unwritten
    // (and the slowest clock not entered).
    bool SetCMOSClk(int32_t clockMHz);
    // The frame rate at the current clock and window, and D; nothing from
    // 100 ms exposure.
    void CalcMaxFPS();

    int32_t MaxFps() const { return maxFps_; }
    int32_t DataRateLimit() const { return dataRateLimit_; }

  private:
    // Per camera: the frame rate, the data-rate limit D and the last good
    // temperature.
    std::atomic<int32_t> maxFps_{0};
    std::atomic<int32_t> dataRateLimit_{duz120::kStartDataRate};
    std::atomic<float> lastTemperature_{0.0f};
};

using CCamera120C_U3 = Duz120Family<kRar120URI>;
using CCamera120M_U3 = Duz120Family<kZiz120IDO>;

// Compiled once, in Camera120U3.cpp.
extern template class Duz120Family<kRar120URI>;
extern template class Duz120Family<kZiz120IDO>;
