#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "usb/UsbTypes.h"
#include "zlk/CameraBase.h"
#include "zlk/DebugPrint.h"

// What the capture routines of the USB 2 and USB 3 cameras have in common: the
// shape of a run (start, passes until one ends it, finish), the state every run
// keeps, and the steps both take the same way. Each engine keeps its own traits,
// hooks and recovery rules; this holds nothing that sets one apart.

// Tag of the capture routines' log lines.
inline constexpr const char* kCaptureLogTag = "WorkingFunc";

// A pause of the capture; ends early when the capture is stopped.
void captureSleepMs(const CCameraBase& camera, int64_t ms);

// The current clock's time, in milliseconds.
int64_t captureNowMs();

// The pause after a read that failed without waiting out its time-out (a
// transfer error, or nothing at all in a transfer that ended well), so that a
// camera whose every read fails at once is not read without end.
inline constexpr int64_t kFailedReadPauseMs = 10;

// Synchronous read of a whole frame from `endpoint`; while the camera is not
// connected, only the pause and `gone`. A read that finds the device unplugged
// marks it gone (CCameraFX3::Gone); any other read that fails at once is
// followed by the pause.
UsbTransfer captureReadFrame(CCameraBase& camera, uint8_t endpoint, std::span<uint8_t> frame,
                             unsigned timeoutMs);

// The pause after a read that ended with `status` and `got` bytes, when it failed
// at once (see kFailedReadPauseMs); nothing for a read that found the device gone,
// which ends the run instead.
void capturePauseAfterFailedRead(const CCameraBase& camera, UsbStatus status, size_t got);

// Waits out `steps` pauses of `stepMs` of a long exposure of `exposureUs`; stops
// early once the capture stops or the exposure changes.
void captureWaitSteps(CCameraBase& camera, uint64_t exposureUs, int64_t steps, int64_t stepMs);

// The wait base of a long exposure the host times: 2 s, or the camera's frame
// time where that reaches 2.001 s (in ms); logged as "wait:". Its frame read
// waits this and a little more.
int64_t captureLongWaitMs(const CCameraBase& camera);

// The automatic steps on a slow frame, read in place: AutoExpGain while automatic
// exposure or gain is on, AutoWB where the model balances white and it is on.
void captureSlowFrameSteps(CCameraBase& camera, const uint8_t* frame, bool modelWhiteBalance);

// One run of a capture thread. `Derived` supplies Start() (ends by setting
// expStatus to working), Pass() (kExpWorking to go on, else the outcome) and
// Finish(outcome); it makes CaptureRunOf<Derived> a friend.
template <class Derived>
class CaptureRunOf {
  public:
    explicit CaptureRunOf(CCameraBase& camera)
        : camera_(camera), snap_(camera.snapMode), queue_(*camera.frameQueue) {}

    void Run() {
        auto& run = static_cast<Derived&>(*this);
        run.Start();
        int32_t outcome = kExpWorking;
        while (outcome == kExpWorking) {
            outcome = run.Pass();
        }
        run.Finish(outcome);
    }

  protected:
    // A pass's result when the capture was stopped.
    static constexpr int32_t kStopped = kExpIdle;

    // The first steps of every run: the AutoFPS window opens now, `quiet` leaves
    // the stream stopped, the frame size is taken from `frameBytes`, and the
    // drop count and the queue start empty.
    template <class Quiet, class FrameBytes>
    void Enter(Quiet quiet, FrameBytes frameBytes) {
        camera_.lastAutoFPS = camera_.autoBandwidth.load();
        lastLoweringMs_ = captureNowMs();
        windowStartMs_ = lastLoweringMs_;
        quiet();
        DebugPrintf(kCaptureLogTag, "working thread begin!\n");
        frameBytes_ = frameBytes();
        camera_.droppedFrames = 0;
        queue_.Reset();
    }

    // A video run's automatic thread, for frames faster than the threshold.
    void StartAutoThread() {
        camera_.autoThresholdUs = CCameraBase::kAutoThresholdUs;
        camera_.startAutoControlThr();
    }

    // Whether a snap has used up its budget of exposure x failed reads; logs
    // `failedText` (a printf format of the failed reads) when it has.
    bool SnapBudgetSpent(uint64_t exposure, uint64_t budget, const char* failedText) const {
        if (snap_ && exposure * static_cast<uint64_t>(snapFailures_) >= budget) {
            DebugPrintf(kCaptureLogTag, failedText, snapFailures_);
            return true;
        }
        return false;
    }

    // Whether a transfer found the device unplugged: the run then ends as failed
    // and reads nothing more (logged once).
    bool DeviceGone() {
        if (!camera_.fx3.Gone()) {
            return false;
        }
        if (!gone_) {
            gone_ = true;
            DebugPrintf(kCaptureLogTag, "camera gone, capture ends\n");
        }
        return true;
    }

    // After a read: whether the capture was stopped meanwhile (a read that the
    // stop cut short is no failure of the camera); otherwise AutoFPS notes when
    // it was switched off.
    bool StoppedAfterRead() {
        if (!camera_.captureRunning) {
            return true;
        }
        if (!camera_.autoBandwidth) {
            camera_.lastAutoFPS = false;
        }
        return false;
    }

    // A snap's good frame: queued, logged with `successText`, the snap done.
    int32_t SnapTaken(const uint8_t* frame, const char* successText) {
        queue_.InsertBuff(frame, static_cast<int32_t>(frameBytes_));
        DebugPrintf(kCaptureLogTag, "%s", successText);
        return kExpSuccess;
    }

    // A good video frame to the queue; one the queue cannot take is counted as
    // dropped.
    int32_t QueueVideoFrame(const uint8_t* frame) {
        if (!queue_.InsertBuff(frame, static_cast<int32_t>(frameBytes_))) {
            ++camera_.droppedFrames;
        }
        return kExpWorking;
    }

    // The last step of every run, once the stream is stopped: a snap's capture
    // ends, as does a video capture whose device is gone (its readers are let
    // go), and the outcome is published unless expStatus already left "working"
    // (a run whose device went fails). After it the thread only returns.
    void Publish(bool success) {
        DebugPrintf(kCaptureLogTag, "working thread exit!\n");
        if (snap_ || gone_) {
            camera_.captureRunning = false;
        }
        if (gone_) {
            // A reader waiting for a frame gets none now, rather than at its time-out.
            queue_.CloseReaders();
        }
        int32_t working = kExpWorking;
        camera_.expStatus.compare_exchange_strong(working,
                                                  success && !gone_ ? kExpSuccess : kExpFailed);
    }

    CCameraBase& camera_;
    const bool snap_;
    CFrameQueue& queue_;
    size_t frameBytes_ = 0;
    int32_t frameTimeUs_ = 0;
    int64_t timeoutMs_ = 0;
    // Failed reads of a snap, never restarted: they bound how long it tries.
    int32_t snapFailures_ = 0;
    // AutoFPS: where its window started and when it last checked.
    int64_t windowStartMs_ = 0;
    int64_t lastLoweringMs_ = 0;
    // A transfer found the device unplugged: the run ends.
    bool gone_ = false;
};
