#pragma once

#include <cstdint>
#include <optional>

#include "zlk/CameraBase.h"
#include "zlk/models/Daz034Row.h"

// The DAZ034AZ camera (Daz034Row.h): a colour USB 2 camera whose gain and
// exposure are applied apart from where they are set.
//
// Opening downloads the controller image only when the image endpoint reports
// 1024-byte packets (ControllerImageOpen.h).
//
// Outside a capture SetGain and SetExp apply at once (ApplyGain, ApplyExp).
// While capturing they only store the value: in video the automatic thread
// applies both every 200 ms; a snap's values wait for the next application
// outside the capture. Each camera remembers the gain and exposure it last
// applied (so a capture skips writes that change nothing) and the line length it
// had before the slow clock (restored when the exposure drops below 600 ms).
//
// Exposures from 600 ms run at 24 MHz with line length 0xFFF; above 0xFFFF lines
// or 60 s the sensor takes the long-exposure mode, which the capture leaves.
// A format change while capturing goes through Reconfigure, so a snap stays a
// snap.
//
// Threads: the setters and the apply steps hold the control lock around their
// writes and never across a pause.
class CCamera034C final : public CCameraBase {
  public:
    CCamera034C();
    ~CCamera034C() override;

    bool OpenCamera(int32_t instance) override;
    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    // At the full sensor size nothing changes.
    bool SetStartPos(int32_t x, int32_t y) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    bool SetBrightness(int32_t value) override;
    // False from 600 ms of exposure on (nothing changes); the percentage is kept
    // within 50..100 and sets the line length.
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;

    // The sensor's state change at start: 0 when it reports the running state,
    // 12 for another state, 6 when it stays busy (or keeps asking again), else the
    // command's result code.
    int32_t ChangeConfigState();
    // Window registers, then the line length and exposure for them.
    bool Cam_SetResolution();
    // The gain registers for `gain` and the white balance; skipped while
    // capturing when `gain` was the last applied (outside the long mode).
    bool ApplyGain();
    void SetRGBBalance(int32_t red, int32_t blue);
    // The clock, line length and exposure register for `exposureUs`; skipped
    // while capturing when it was the last applied, and in the long mode.
    bool ApplyExp();

  protected:
    // Applies the stored exposure and gain on every pass of the automatic thread.
    void AutoThreadPass() override;

  private:
    // Writes a command to the sensor and reads until it is no longer busy: its
    // result code, or nothing when it stayed busy.
    std::optional<uint16_t> RunSensorCommand(uint16_t command);
    void SendSetUpTable();
    void WriteWindow(bool withLines);

    // Under the control lock.
    int32_t lastGain_ = -1;
    uint64_t lastExposureUs_ = 0;
    std::optional<uint16_t> savedLineLength_;
};
