#pragma once

#include <atomic>
#include <cstdint>

#include "zlk/CameraBase.h"
#include "zlk/models/Zur120Row.h"

// The ZUR120 camera family, written once over its row (Zur120Row.h): the mono
// ZUR120AR and the colour VIR120ID. The colour row sends gain and white balance
// to the sensor's four colour gain registers; the mono row has no white balance.
//
// Registers: every sensor register is 16 bits wide, written and read through the
// controller (CCameraFX3::WriteCameraRegister / ReadCameraRegister); there is no
// FPGA. Stream control 0x301A: 0x10D8 stops the output, 0x10DC starts it, 0x10DA
// while the clock registers change.
//
// Timing: clocks in MHz; a frame is the window's lines plus 26; the exposure
// register counts lines of lineLength clock ticks. Exposures above 100 ms run on
// the slowest clock (24); those needing more than 16 bits of lines, or above 4 s,
// enter the long-exposure mode, which the capture routine times and leaves.
//
// Opening always downloads the controller's RAM image, resets the device and
// opens it again; a download that fails fails the open.
//
// Capture: InitCamera installs the USB 2 capture routine with the row's capture
// row (Usb2Capture.h); GetImage takes frames through the USB 2 frame output with
// the row's output traits.
//
// Threads: each setter holds the control lock (CCameraBase::LockControls) around
// its writes, never across the clock change pauses (up to exposure / 500 ms, or
// the long exposure's line time): a setter that changes the clock lets go of the
// lock for them, so the capture and automatic threads are not held up. Callers
// must not hold the lock across a setter that changes the clock.
template <const Zur120Row& Row>
class Zur120Family final : public CCameraBase {
  public:
    Zur120Family();
    ~Zur120Family() override;

    bool OpenCamera(int32_t instance) override;
    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    bool SetStartPos(int32_t x, int32_t y) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    bool SetBrightness(int32_t offset) override;
    // False above 99999 us exposure.
    bool SetHighSpeedMode(bool on) override;
    // False, with the bandwidth stored but the line length kept, above 100 ms.
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    // Mono row: does nothing.
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;
    // 0.75 C a step from -280 C; the last good reading when the sensor reads 0.
    float GetTemperature() override;

    // Picks the clock for the readout width and sample size, then sets bandwidth
    // and exposure again; nothing above 100 ms exposure.
    void SelectCMOSClk();
    // Programs clock `clockMHz` (24: the slowest). A clock outside the table is
    // logged and programs nothing, but is stored all the same. False when the
    // gain-range register could not be read: then it is left unwritten (and the
    // slowest clock not entered).
    bool SetCMOSClk(int32_t clockMHz);

  private:
    // The last temperature read, for readings of 0: set by the capture thread
    // and by callers.
    std::atomic<float> lastTemperature_{0.0f};
};

using CCamera120M = Zur120Family<kZur120AR>;
using CCamera120C = Zur120Family<kVir120ID>;

// Compiled once, in Camera120.cpp.
extern template class Zur120Family<kZur120AR>;
extern template class Zur120Family<kVir120ID>;
