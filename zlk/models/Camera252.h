#pragma once

#include <cstdint>

#include "zlk/CameraBase.h"
#include "zlk/models/SensorLineState.h"
#include "zlk/models/Vez252Row.h"

// The VEZ252AZ camera (Vez252Row.h).
//
// Timing: a line lasts lineLength x 1000 / 37125 us; a frame is the window's
// sensor rows (bin x height) plus 38 lines and 13.73 us. An exposure longer
// than the frame stretches it (VMAX = lines + 10, SHS = 10); a shorter one
// starts later in it (SHS). From 1 s on, exposures are timed by the host
// (long-exposure mode).
//
// Hardware binning: the model has none. The hardware-bin control is refused
// (the base's SetHardwareBin), and a flag loaded set from the stored settings
// is cleared, so the window, the transfer and the frame output always agree on
// bin x width by bin x height.
//
// Threads: the setters run on the caller's thread, the automatic-exposure
// thread (SetExp, SetGain) and the capture thread (SetFPSPerc); each holds the
// control lock around its writes. The shortest line and the host flag are this
// camera's own (SensorLineState).
class CCamera252M final : public SensorLineState<CCameraBase, int32_t> {
  public:
    CCamera252M();
    ~CCamera252M() override;

    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    bool SetStartPos(int32_t x, int32_t y) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    bool SetBrightness(int32_t offset) override;
    bool SetHighSpeedMode(bool on) override;
    // False, changing nothing, below 37125 kHz.
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    // Mono: does nothing.
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;
    float GetTemperature() override;

    // The readout for the output depth and HighSpeed, and the host flag.
    void SetBitDepth(bool sixteenBit);
    // Programs the window's size and the transferred size.
    void Cam_SetResolution();

    // The frame rate and data rate (MB/s) last worked out.
    double MaxFps();
    double DataRateMBs();

  private:
    // The transferred rows and columns: the window times the bin.
    int32_t Rows() const { return bin * height; }
    int32_t Columns() const { return bin * width; }
    int32_t BytesPerSample() const { return output16Bit ? 2 : 1; }
    float LineUs() const;
    void CalcMaxFPS();
    void LogClock();

    // Guarded by the control lock.
    double maxFps_ = 0;
    double dataRateMBs_ = 0;
};
