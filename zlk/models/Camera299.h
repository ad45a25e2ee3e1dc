#pragma once

#include <atomic>
#include <cstdint>

#include "zlk/CameraBase.h"
#include "zlk/models/Vuv299Row.h"

// The VUV299EZ camera (Vuv299Row.h) on the plain base.
//
// Timing: a line lasts lineLength x 1000 / clock / 2 us; a frame is the window's
// rows plus 62 lines, plus 13.73 us. The frame length (VMAX), exposure start
// (SHS) and line length are sensor registers written inside the sensor's hold.
// The window's horizontal start and end follow from the start x rounded down to
// 12 columns; the FPGA image is bin x width by bin x height.
//
// Per camera, under the control lock: the line length saved while a long
// exposure runs and the copy of the host's USB 3 flag the bandwidth uses.
class CCamera299C final : public CCameraBase {
  public:
    CCamera299C();
    ~CCamera299C() override;

    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    bool SetStartPos(int32_t x, int32_t y) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    bool SetBrightness(int32_t value) override;
    bool SetHighSpeedMode(bool on) override;
    bool SetHardwareBin(bool on) override;
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;
    float GetTemperature() override;

    void Cam_SetResolution();
    void CalcMaxFPS();

    // The USB 3 host flag the bandwidth is worked out with; the line length kept
    // for the end of a long exposure (0 before the first).
    bool Usb3HostFlag();
    uint16_t SavedLineLength();
    // The frame rate and data rate (MB/s) the current timing allows.
    float MaxFps() const { return maxFps_; }
    float DataRateMBs() const { return dataRateMBs_; }

  private:
    // Rows and columns the sensor reads: the window's, times the bin unless the
    // sensor bins.
    int32_t Rows() const;
    int32_t Columns() const;
    // One line in us.
    float LineUs() const;
    // FPGA register 10 for the output type and HighSpeed.
    void WriteOutputMode();
    void SelectClock();

    // Guarded by the control lock.
    bool usb3HostFlag_ = false;
    uint16_t savedLineLength_ = 0;
    std::atomic<float> maxFps_{0};
    std::atomic<float> dataRateMBs_{0};
};

// The analog (0x300A/0x300B) and digital (0x3012, 6 dB steps) gain values for
// a gain in tenths of a decibel within 0..450.
struct Vuv299GainSplit {
    int32_t analog = 0;
    int32_t digital = 0;
};
Vuv299GainSplit vuv299GainSplit(int32_t gain);

// The sensor's horizontal window (0x3036 start, 0x3038 end) for a start x and
// a stored (binned) width.
struct Vuv299Window {
    int32_t start = 0;
    int32_t end = 0;
};
Vuv299Window vuv299Window(int32_t startX, int32_t width);
