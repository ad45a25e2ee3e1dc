#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "zlk/CameraBase.h"
#include "zlk/Usb2Capture.h"

// What the ZLK035 cameras share below their family template (Camera035.h): the
// row timing, the per-camera gain range, the one-shot automatic step and the
// block-weighted white balance, and the capture row of the USB 2 routine.
//
// Timing: a row of the window lasts bin x width + max(blanking, 660 - bin x
// width) pixel clocks; a frame has bin x height + 45 rows. The exposure register
// 0x0B counts rows; exposures beyond 0x7FFF rows or 10 s run in the long-exposure
// mode, which the capture routine times.
//
// Automatic steps: while a step is wanted, slow exposures (above 500 ms) run one
// step in the capture thread on every frame; faster ones a one-shot step on a
// thread of its own about every 200 ms of frame time. At most one one-shot step
// runs at a time (a start while one runs is skipped); it works on its own copy of
// the frame, made by the capture thread before it starts, and is joined before
// the capture thread ends (and by StopThreads).
class Zlk035Camera : public CCameraBase {
  public:
    // Automatic exposure from this exposure on runs in the capture thread.
    static constexpr uint64_t kInThreadFromUs = 500001;
    // A one-shot step starts once the frames' time since the last reaches this.
    static constexpr int64_t kOneShotEveryMs = 201;
    // The frame time counted for a long-exposure frame.
    static constexpr int64_t kLongFrameStepMs = 2000;

    Zlk035Camera(const ZlkModelInfo& info, const Usb3OutputTraits& output, int32_t blanking);
    ~Zlk035Camera() override;

    // These controllers need no program of ours and are asked nothing as the
    // camera opens (InitCamera reads their version).
    bool OpenCamera(int32_t instance) override { return OpenHandle(instance); }

    // Pixel clocks of one row of the current window.
    int64_t RowClocks() const;
    // The frame time in microseconds, from the current window and clock.
    int32_t FrameTimeUs() const;

    // The capture routine's automatic step on a good video frame.
    void AutoStep(const Usb2GoodFrame& frame);
    // Starts a one-shot step on a copy of `frame`; false (nothing started) while
    // one runs or when the thread cannot start.
    bool StartAutoOnce(const uint8_t* frame, size_t bytes);
    // Waits for a running one-shot step to end.
    void JoinAutoOnce();
    // Whether a one-shot step runs now.
    bool AutoOnceRunning() const { return autoOnceRunning_; }

    // One automatic step on a raw frame: exposure and gain (when either is
    // automatic), then, on colour
    // cameras with automatic white balance and 8-bit output, the white balance
    // of the demosaiced frame.
    void AutoExpGainOnce(const uint8_t* frame);
    // The white balance from an RGB24 image of the current window (bytes blue,
    // green, red). Windows under 16 x 16 pixels are left alone.
    void AutoWBRgb(const uint8_t* rgb);

    void StopThreads() override;

  protected:
    // The gain index the last SetGain programmed (0: none yet): moving across
    // the two ranges resets the register of the range left.
    int32_t previousGainIndex_ = 0;
    const int32_t blanking_;

  private:
    // Frames' time counted towards the next one-shot step, in frames.
    int64_t autoFrames_ = 0;
    std::mutex autoOnceMutex_;
    std::thread autoOnce_;
    std::atomic<bool> autoOnceRunning_{false};
    // The frame the running one-shot step works on; written only while none runs.
    std::vector<uint8_t> autoOnceFrame_;
};

// Block statistics of an RGB24 image: for the block of `cellWidth` x
// `cellHeight` pixels at (x0, y0) in rows of `stride` pixels, per byte k of the
// pixels the mean m_k = sum / n + 1 and the mean deviation from it
// sum |byte - m_k| / n (integer). Nothing for an empty block.
void Zlk035BlockStats(const uint8_t* rgb, int32_t x0, int32_t y0, int32_t cellWidth,
                      int32_t cellHeight, int32_t stride, std::array<int32_t, 3>& mean,
                      std::array<int32_t, 3>& deviation);

// The USB 2 capture row every ZLK035 camera runs.
extern const Usb2CaptureRow kZlk035Capture;
