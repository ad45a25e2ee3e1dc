#pragma once

#include <atomic>
#include <cstdint>

#include "zlk/CameraBase.h"
#include "zlk/models/Dod130Row.h"

// The DOD130UZ camera (Dod130Row.h): a mono USB 2 camera whose sensor finds its
// own black levels.
//
// Opening downloads the controller image only when the image endpoint reports
// 1024-byte packets (the controller's own program), then resets the device and
// opens it again; with 512-byte packets it already runs ours.
//
// Black level: SetGain (while autoBlackLevel is set) and SetBLOffset(true, ...)
// arm a calibration: the sensor finds its offsets per Bayer phase position while
// the capture counts at least 800 ms of frame waits, then the larger offset of
// each row pair is frozen as fixed offsets. autoBlackLevel stays set, so the next
// gain change arms it again.
//
// 16-bit output runs at 24 MHz; 8-bit output keeps the clock chosen (high-speed
// mode or bandwidth 2: 48 MHz, else 24 MHz). A format change while capturing goes
// through Reconfigure, so a snap stays a snap.
//
// Threads: the setters hold the control lock around their writes and never
// across a pause; the capture thread runs the black-level step under it. The
// automatic thread of video runs steps on the capture's frame copy every 200 ms.
class CCamera130M final : public CCameraBase {
  public:
    CCamera130M();
    ~CCamera130M() override;

    bool OpenCamera(int32_t instance) override;
    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    // At the full sensor size nothing changes.
    bool SetStartPos(int32_t x, int32_t y) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    // On: 48 MHz, off: 24 MHz.
    bool SetHighSpeedMode(bool on) override;
    // 2: 48 MHz, 1: 24 MHz; anything else is stored but false.
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    // Stores the automatic flag only.
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;

    // The window registers; false when not connected.
    bool ApplyROI();
    // Automatic (the sensor finds them, armed) or fixed offsets per phase
    // position; the result of the control register's write.
    bool SetBLOffset(bool automatic, int8_t ee, int8_t oo, int8_t eo, int8_t oe);
    // The offsets the sensor uses now; a failed read gives the stored offset and
    // makes the result false.
    bool GetBLOffset(bool* automatic, int8_t* ee, int8_t* oo, int8_t* eo, int8_t* oe);
    // The capture thread's step after each good video frame: counts `waitMs`
    // while armed, then freezes the calibration.
    void BlackLevelStep(int64_t waitMs);

    bool blackLevelPending() const { return blPending_; }

  private:
    // The bit-depth steps (capture stopped).
    void ApplyBitDepth(bool sixteen, bool wasCapturing);
    // Selects the clock the controller runs (commands only).
    void SendClock();
    void WriteFixedOffsets(int8_t ee, int8_t oo, int8_t eo, int8_t oe);

    // Milliseconds of frame waits counted since the calibration was armed.
    std::atomic<int32_t> blTimerMs_{0};
    std::atomic<bool> blPending_{false};
};
