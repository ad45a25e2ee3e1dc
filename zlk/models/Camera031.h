#pragma once

#include <cstdint>

#include "zlk/CameraPython.h"
#include "zlk/models/Vuv031Row.h"

// The VUV031 cameras (Vuv031Row.h), written once over their row: the ZEV031OD
// sets its white balance in the FPGA, the DAV031AZ has none.
//
// Registers: the sensor's are 16-bit (CCameraPython's sequences, and 128 black
// level, 199 clock, 200 frame period, 201 exposure in us, 204 and 205 gain, 256
// the columns in steps of 8, 257 and 258 the first and last row); the FPGA's
// 8-bit (0 stream, 1 hold, 2 and 6 binning, 4-5 and 8-9 the transferred width
// and height, 10 data format, 12-15 colour gains).
//
// Timing: a line lasts max(w x 125 / 36 + 1000, 1000) ns, or with HighSpeed
// max(w x 125 / 36 + 56, 1260), w being the sensor columns read plus 16; a frame
// is the rows read times a line plus 50 us. The frame period (register 200)
// spreads the frames over the bandwidth.
//
// Threads: the setters run on the caller's thread, the automatic-exposure thread
// (SetExp, SetGain, SetWB) and the capture thread (SetFPSPerc); each holds the
// control lock around its writes.
template <const Vuv031Row& Row>
class Vuv031Family final : public CCameraPython {
  public:
    Vuv031Family();
    ~Vuv031Family() override;

    bool InitCamera() override;
    // Powers the sensor down (while connected), then closes the camera.
    void CloseCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    bool SetStartPos(int32_t x, int32_t y) override;
    // 0..15 and 16..100 take their own register pairs; 100, the top of the
    // range, as 16..99 do.
    bool SetGain(int32_t gain, bool autoGain) override;
    bool SetBrightness(int32_t offset) override;
    // Stores the mode; false on a USB 2 host, which loads no readout program.
    // Otherwise reloads the mode's readout program with the sensor and the FPGA
    // stopped, sets the exposure, gain and bandwidth again and restarts both.
    bool SetHighSpeedMode(bool on) override;
    bool SetHardwareBin(bool on) override;
    // False while the clock is below 72 MHz.
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    // Mono row: does nothing.
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;
    // The sensor's reading (12 bits, 1/16 C); the last good one when the
    // camera's answer fails or reads 0.
    float GetTemperature() override;

    // Programs the window and the transferred size.
    void Cam_SetResolution();

  private:
    // The sensor columns a line reads (plus its margin) and the rows a frame
    // reads.
    int32_t LineColumns() const;
    int32_t FrameRows() const;
    // A frame's time, us, for the window and mode in force.
    int32_t FrameTimeUs() const;
    void WriteWindow();
};

using CCamera031C = Vuv031Family<kZev031OD>;
using CCamera031M = Vuv031Family<kDav031AZ>;

// Compiled once, in Camera031.cpp.
extern template class Vuv031Family<kZev031OD>;
extern template class Vuv031Family<kDav031AZ>;
