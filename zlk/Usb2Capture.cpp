/*
 * Runs the capture thread for USB 2 cameras and supplies the default hooks that a model's
 * Usb2CaptureRow plugs into it. Usb2Run gives the CaptureRunOf base, which it befriends, a Start,
 * a Pass and a Finish. Pass reads one whole frame from endpoint 0x82, by a plain read or a
 * host-timed long exposure, and sends short reads to FailedRead, frames without the head marker to
 * BadHead and the rest to GoodFrame. The failure paths share fails_, resets_ and snapFailures_,
 * escalating from clearing the endpoint halt to raising the line length to resetting the device;
 * under AutoFPS, piled-up drops lower the bandwidth instead. The usb2 functions are the stream,
 * timing, recovery and auto-exposure hooks.
 */
#include "zlk/Usb2Capture.h"

#include <algorithm>

#include "zlk/CameraBase.h"
#include "zlk/CaptureRun.h"
#include "zlk/DebugPrint.h"

// Named: the library compiles its sources in batches, and the USB 3 routine's
// helpers share these names.
namespace usb2run {

constexpr const char* kTag = kCaptureLogTag;
constexpr uint8_t kImageEndpoint = 0x82;
constexpr uint8_t kStartStream = 0xA9;
constexpr uint8_t kStopStream = 0xAA;
constexpr uint8_t kSixteenBit = 0xAC;
constexpr uint16_t kResetRegister = 0x301A;
constexpr uint16_t kOutputHeld = 0x10D8;
constexpr uint16_t kOutputOn = 0x10DC;
constexpr uint16_t kExposureRegister = 0x3012;
constexpr uint16_t kLineLengthRegister = 0x300C;
// Every good frame starts with this word, read little-endian from its first four bytes by
// headWord.
constexpr uint32_t kHeadMarker = 0xBB00AA11;

// Frames larger than this get a read-timeout margin of 10 ms instead of 2 ms.
constexpr size_t kBlockBytes = 307200;
// A snap whose camera needs this many device resets gives up.
constexpr int32_t kSnapResets = 2;
// AutoFPS: drops within the window lower the bandwidth when the previous check
// lies less than kLoweringGapMs back, for reads shorter than kAutoFpsTimeoutMs.
constexpr int64_t kAutoFpsWindowMs = 19999;
constexpr int64_t kLoweringGapMs = 4999;
constexpr int64_t kAutoFpsTimeoutMs = 499;
constexpr int32_t kDropsToLower = 3;
constexpr int32_t kBandwidthStep = 4;
constexpr uint16_t kLineStep = 30;

// Exposures of 1001000 µs or more are waited out in 500 ms steps. A long exposure leaves long mode
// only below 4 s, and above 99999 µs it then writes its exposure directly as a line count at 24
// MHz.
constexpr uint64_t kLongStepsFromUs = 1001000;
constexpr int64_t kLongStepMs = 500;
constexpr int64_t kLongRestFromMs = 200;
constexpr uint16_t kLongLines = 0x2FFF;
constexpr uint64_t kLongModeMaxUs = 4000000;
constexpr uint64_t kSlowClockFromUs = 99999;
constexpr uint64_t kSlowClockMHz = 24;

uint32_t headWord(const uint8_t* frame) {
    return static_cast<uint32_t>(frame[0]) | static_cast<uint32_t>(frame[1]) << 8 |
           static_cast<uint32_t>(frame[2]) << 16 | static_cast<uint32_t>(frame[3]) << 24;
}

// Synchronous read of a whole frame; a transfer error is logged.
UsbTransfer readFrame(CCameraBase& camera, std::span<uint8_t> frame, int64_t timeoutMs) {
    // A negative timeout becomes 0; timeouts are expected while streaming and are not logged.
    const UsbTransfer got = captureReadFrame(
        camera, kImageEndpoint, frame, static_cast<unsigned>(std::max<int64_t>(timeoutMs, 0)));
    if (got.status != UsbStatus::ok && got.status != UsbStatus::timeout) {
        DebugPrintf(kTag, "transfer error:%d\n", static_cast<int32_t>(got.status));
    }
    return got;
}

// One run of the capture thread.
class Usb2Run : public CaptureRunOf<Usb2Run> {
  public:
    // Only references to the row's traits and hooks are kept, so the row must outlive the run.
    Usb2Run(CCameraBase& camera, const Usb2CaptureRow& row)
        : CaptureRunOf(camera), traits_(row.traits), hooks_(row.hooks) {}

  private:
    friend class CaptureRunOf<Usb2Run>;

    void Start() {
        Enter([this] { hooks_.prepareStream(camera_); },
              [this] { return hooks_.frameBytes(camera_, traits_); });
        // The frame time is read after Enter has run prepareStream, so it reflects the state that
        // hook leaves.
        frameTimeUs_ = hooks_.frameTimeUs(camera_);
        // The auto thread gets its timing fields before it starts; snaps never start it.
        if (!snap_ && traits_.baseAutoThread) {
            camera_.frameTimeUs = frameTimeUs_;
            camera_.autoPassMs = traits_.autoThreadPassMs;
            camera_.autoWbEveryPasses = traits_.autoWbEveryPasses;
            camera_.autoOwnBelowUs = traits_.autoOwnBelowUs;
            camera_.autoOwnWbAlways = traits_.autoOwnWbAlways;
            StartAutoThread();
        }
        // The endpoint halt is cleared after the stream starts, and only then does the status turn
        // to working.
        hooks_.startStream(camera_);
        camera_.fx3.ClearHalt(kImageEndpoint);
        camera_.expStatus = kExpWorking;
    }

    int32_t Pass() {
        // The exposure is read once, so the budget check, the bad-head test and the slow-frame
        // decision agree even if a setter changes it mid-pass.
        const uint64_t exposure = camera_.exposureUs;
        if (SnapBudgetSpent(exposure, traits_.snapBudgetUs, traits_.snapFailedText)) {
            return kExpFailed;
        }
        if (!camera_.captureRunning) {
            return kStopped;
        }
        if (traits_.frameTimeWhen == Usb2FrameTimeWhen::everyPass) {
            frameTimeUs_ = hooks_.frameTimeUs(camera_);
        }
        uint8_t* const frame = queue_.XferBuff();
        const std::span<uint8_t> bytes(frame, frameBytes_);
        size_t got = 0;
        // Recorded so that GoodFrame can hand it to the auto step.
        longFrame_ = camera_.longExpMode;
        if (longFrame_) {
            got = hooks_.longExposure(camera_, hooks_, bytes, &timeoutMs_).length;
        } else {
            timeoutMs_ = hooks_.readTimeoutMs(camera_, frameTimeUs_, frameBytes_);
            got = readFrame(camera_, bytes, timeoutMs_).length;
        }
        // A stop noticed after the read wins over whatever the read returned.
        if (StoppedAfterRead()) {
            return kStopped;
        }
        // A frame size under four bytes could not hold the head word, so it is treated as a failed
        // read.
        if (got < frameBytes_ || frameBytes_ < 4) {
            return FailedRead(got);
        }
        if (headWord(frame) != kHeadMarker) {
            return BadHead(frame, exposure);
        }
        return GoodFrame(frame, exposure);
    }

    int32_t FailedRead(size_t got) {
        // A vanished device fails the run at once, without further recovery.
        if (DeviceGone()) {
            return kExpFailed;
        }
        ++snapFailures_;
        // fails_ counts consecutive failed reads. The raiseLineAt-th one raises the sensor line
        // length once; at failedResetAt the stream is reset and the count starts again.
        if (fails_ >= traits_.failedResetAt) {
            DebugPrintf(kTag, "%s", traits_.failedResetText);
            hooks_.resetStream(camera_);
            fails_ = 0;
            if (CountReset()) {
                return kExpFailed;
            }
        } else {
            ++fails_;
            if (fails_ == traits_.raiseLineAt) {
                DebugPrintf(kTag, "try lowing pkg!!\n");
                hooks_.raiseLineLength(camera_);
                camera_.fx3.ClearHalt(kImageEndpoint);
            }
        }
        // A read that returned nothing is not treated as a drop, so neither AutoFPS nor halt
        // clearing reacts to it.
        if (got == 0) {
            return kExpWorking;
        }
        DebugPrintf(kTag, traits_.partialReadText, static_cast<uint32_t>(got), fails_, frameTimeUs_,
                    static_cast<int32_t>(timeoutMs_));
        if (traits_.dropHandling == Usb2DropHandling::autoFps) {
            return HandleDrop(fails_);
        }
        if (traits_.dropHandling == Usb2DropHandling::clearHalt) {
            camera_.fx3.ClearHalt(kImageEndpoint);
        }
        return kExpWorking;
    }

    int32_t BadHead(const uint8_t* frame, uint64_t exposure) {
        ++snapFailures_;
        DebugPrintf(kTag, traits_.badHeadText, headWord(frame));
        const bool shortExposure = exposure <= traits_.shortExposureMaxUs;
        // Depending on the traits, a frame with a bad head may still be queued when the exposure
        // is short; it counts as dropped either way.
        const bool queued =
            (traits_.badHeadQueue == Usb2BadHeadQueue::shortExposures && shortExposure) ||
            (traits_.badHeadQueue == Usb2BadHeadQueue::videoShortExposures && shortExposure &&
             !snap_);
        if (queued) {
            queue_.InsertBuff(frame, static_cast<int32_t>(frameBytes_));
        }
        ++camera_.droppedFrames;
        if (traits_.dropHandling == Usb2DropHandling::autoFps) {
            // fails_ is not raised on this path, so this drop is added to it for the count.
            return HandleDrop(fails_ + 1);
        }
        if (fails_ < traits_.badHeadResetAt) {
            ++fails_;
            return kExpWorking;
        }
        fails_ = 0;
        DebugPrintf(kTag, "bad frame than 20, reset!\n");
        hooks_.badHeadReset(camera_);
        camera_.fx3.ClearHalt(kImageEndpoint);
        return CountReset() ? kExpFailed : kExpWorking;
    }

    int32_t HandleDrop(int32_t drops) {
        DebugPrintf(kTag, "drop frames:%d\n", drops);
        const int64_t now = captureNowMs();
        const bool autoFps = camera_.autoBandwidth;
        // When AutoFPS has just been switched on, the window and the lowering timer restart at
        // now, and earlier drops are forgotten.
        if (autoFps && !camera_.lastAutoFPS) {
            lastLoweringMs_ = now;
            windowStartMs_ = now;
            drops = 0;
        }
        camera_.lastAutoFPS = autoFps;
        // Lowering needs reads timed at 499 ms or less, a window no older than 19999 ms and at
        // least three drops. If the previous check was 1000 ms earlier, delta is 1000, within
        // 4999, so bandwidth falls by 4 points, say from 80 to 76. A check after a longer gap only
        // restarts the timer.
        if (timeoutMs_ <= kAutoFpsTimeoutMs && now - windowStartMs_ <= kAutoFpsWindowMs &&
            drops >= kDropsToLower && autoFps) {
            const int64_t delta = now - lastLoweringMs_;
            lastLoweringMs_ = now;
            if (delta <= kLoweringGapMs) {
                camera_.SetFPSPerc(camera_.bandwidthPercent - kBandwidthStep, autoFps);
            }
            DebugPrintf(kTag, "time from start:%d   time_delta:%d pkg:%x\n",
                        static_cast<int32_t>(now - windowStartMs_), static_cast<int32_t>(delta),
                        static_cast<uint32_t>(camera_.lineLength.load()));
            camera_.fx3.ClearHalt(kImageEndpoint);
            fails_ = 0;
            return kExpWorking;
        }
        // Otherwise the drop count becomes fails_, and a reset follows once it reaches
        // dropResetAt.
        camera_.fx3.ClearHalt(kImageEndpoint);
        fails_ = drops;
        if (fails_ < traits_.dropResetAt) {
            return kExpWorking;
        }
        DebugPrintf(kTag, "bad frame than 20, reset!\n");
        hooks_.dropReset(camera_);
        fails_ = 0;
        return CountReset() ? kExpFailed : kExpWorking;
    }

    // Counts a device reset; true when it ends a snap.
    bool CountReset() {
        // Only snaps count resets, and a snap gives up at the second one; a video run keeps
        // recovering however many it needs.
        if (snap_ && ++resets_ >= kSnapResets) {
            DebugPrintf(kTag, traits_.snapFailedText, snapFailures_);
            return true;
        }
        return false;
    }

    int32_t GoodFrame(uint8_t* frame, uint64_t exposure) {
        if (snap_) {
            return SnapTaken(frame, traits_.snapSuccessText);
        }
        fails_ = 0;
        // good_ is raised during the test, so only the very first good frame of a video run is
        // discarded when the traits ask for it.
        if (good_++ == 0 && traits_.discardFirstFrame) {
            camera_.fx3.ClearHalt(kImageEndpoint);
            ++camera_.droppedFrames;
            return kExpWorking;
        }
        // The automatic steps read the frame before the queue may trade it away.
        const bool slow = frameTimeUs_ > static_cast<int32_t>(kSlowClockFromUs) ||
                          exposure >= static_cast<uint64_t>(CCameraBase::kAutoThresholdUs);
        // Slow frames, with a frame time over 99999 µs or an exposure at kAutoThresholdUs or more,
        // get their automatic steps on this thread, as usb2AutoStep shows.
        hooks_.autoStep(camera_, traits_,
                        {.bytes = frame,
                         .size = frameBytes_,
                         .slow = slow,
                         .longExposure = longFrame_,
                         .timeoutMs = timeoutMs_});
        return QueueVideoFrame(frame);
    }

    // Leaves the stream stopped, then publishes the outcome: once expStatus
    // leaves "working" the thread only returns. A video run that delivered a
    // frame ends as a success, one that never did as a failure.
    void Finish(int32_t outcome) {
        camera_.droppedFrames = 0;
        // A device that is gone is not spoken to again.
        if (!gone_) {
            hooks_.stopStream(camera_);
        }
        if (!snap_) {
            if (traits_.resetQueueAtEnd) {
                queue_.Reset();
            }
            if (traits_.baseAutoThread) {
                camera_.stopAutoControlThr();
            }
        }
        // good_ includes a discarded first frame, so a video run that read even one good frame
        // reports success.
        Publish(outcome == kExpSuccess || (!snap_ && good_ > 0));
    }

    const Usb2CaptureTraits& traits_;
    const Usb2CaptureHooks& hooks_;
    bool longFrame_ = false;
    // Failed reads since the last good frame, reset or AutoFPS check: drives the
    // recovery steps.
    int32_t fails_ = 0;
    // Raised only for snaps, by CountReset.
    int32_t resets_ = 0;
    // Good frames of a video run, including one discarded at the start.
    int32_t good_ = 0;
};

}  // namespace usb2run

Usb2LongWait usb2LongWait(uint64_t exposureUs, int64_t waitMs) {
    // Below 1001000 µs there are no steps, and the whole exposure in ms is the rest. Above it, the
    // wait is what remains after waitMs: for 3 s and a waitMs of 400, rest is 2600, giving 5 steps
    // of 500 ms and a final rest of (2600 - 200) % 500 = 400 ms. A negative remainder gives the
    // default wait.
    if (exposureUs < usb2run::kLongStepsFromUs) {
        return {0, static_cast<int64_t>(exposureUs / 1000)};
    }
    const int64_t rest = static_cast<int64_t>(exposureUs / 1000) - waitMs;
    if (rest < 0) {
        return {};
    }
    return {rest / usb2run::kLongStepMs,
            rest >= usb2run::kLongRestFromMs
                ? (rest - usb2run::kLongRestFromMs) % usb2run::kLongStepMs
                : 0};
}

// The stream's register writes hold the control lock, as the setters' do: they
// never land inside a group another thread writes.
void usb2PrepareStream(CCameraBase& camera) {
    auto lock = camera.LockControls();
    // The stream is stopped and the output held under one lock, so no setter write lands between
    // them.
    camera.fx3.SendCMD(usb2run::kStopStream);
    camera.fx3.WriteCameraRegister(usb2run::kResetRegister, usb2run::kOutputHeld);
}

void usb2StartStream(CCameraBase& camera) {
    auto lock = camera.LockControls();
    // A running long exposure is ended first; 16-bit output is selected only after the start
    // command, and the output is released last.
    camera.StopLongExp();
    camera.fx3.SendCMD(usb2run::kStartStream);
    if (camera.output16Bit) {
        camera.fx3.SendCMD(usb2run::kSixteenBit);
    }
    camera.fx3.WriteCameraRegister(usb2run::kResetRegister, usb2run::kOutputOn);
}

void usb2StopStream(CCameraBase& camera) {
    auto lock = camera.LockControls();
    // The reverse of the start order: the output is held first, then the stream is stopped.
    camera.fx3.WriteCameraRegister(usb2run::kResetRegister, usb2run::kOutputHeld);
    camera.fx3.SendCMD(usb2run::kStopStream);
}

int32_t usb2LineFrameTimeUs(const CCameraBase& camera) {
    const int64_t clock = camera.cmosClock;
    if (clock <= 0) {
        return 0;
    }
    // With bin 1, height 974, lineLength 1000 and cmosClock 48, lines is 1000 and the result is
    // (1000000 - 358) / 48 = 20825. A clock of 0 or less gives 0 instead of a division.
    const int64_t lines = int64_t{camera.bin} * camera.height + 26;
    return static_cast<int32_t>((lines * camera.lineLength - 358) / clock);
}

int32_t usb2FieldFrameTimeUs(const CCameraBase& camera) {
    return camera.frameTimeUs;
}

int64_t usb2ReadTimeoutMs(const CCameraBase& camera, int32_t frameTimeUs, size_t frameBytes) {
    const uint64_t exposure = camera.exposureUs;
    const int64_t frameTime = std::max<int32_t>(frameTimeUs, 0);
    // A 50000 µs exposure over a 20825 µs frame gets 50 + 1000 ms, or 2000 ms of margin above
    // 999999 µs. A 5000 µs exposure gets 20 + 2 ms, or 20 + 10 for frames over 307200 bytes.
    if (exposure >= static_cast<uint64_t>(frameTime)) {
        return static_cast<int64_t>(exposure / 1000) + (exposure > 999999 ? 2000 : 1000);
    }
    return frameTime / 1000 + (frameBytes <= usb2run::kBlockBytes ? 2 : 10);
}

namespace {

// The host-timed long exposure of the DUZ120 sensors on either controller:
// `read` takes the frame, `recover` leaves the slow clock at a short exposure
// (it gets the exposure's lines at 24 MHz). The sensor ends the exposure after
// `sensorLines` line periods.
template <class Read, class Recover>
UsbTransfer hostTimedLong(CCameraBase& camera, uint16_t sensorLines, Read read, Recover recover,
                          std::span<uint8_t> frame, int64_t* timeoutMs) {
    const uint64_t exposure = camera.exposureUs;
    // The gain is noted so that it is written again only if it changed during the wait.
    const int32_t gainBefore = camera.gain;
    DebugPrintf(usb2run::kTag, "Begin long exp %d\n", static_cast<int32_t>(exposure / 1000));
    captureSleepMs(camera, 200);
    camera.StartLongExp();
    const int64_t clock = camera.cmosClock;
    // This is the sensor's own time for sensorLines line periods. waitMs adds 200 ms to it and is
    // subtracted from the host wait, leaving the sensor time to end the exposure.
    const int64_t sensorMs =
        clock > 0 ? (int64_t{camera.lineLength} * sensorLines + 26) / clock / 1000 : 0;
    const int64_t waitMs = sensorMs + 200;
    DebugPrintf(usb2run::kTag, "wait:%ld\n", static_cast<long>(waitMs));
    const Usb2LongWait wait = usb2LongWait(exposure, waitMs);
    captureWaitSteps(camera, exposure, wait.steps, usb2run::kLongStepMs);
    captureSleepMs(camera, wait.restMs);
    camera.StopLongExp();
    // The read allows the sensor time plus 1200 ms.
    const UsbTransfer got = read(camera, frame, sensorMs + 1200);
    DebugPrintf(usb2run::kTag, "Long exp:Get one Frame %d\n",
                static_cast<int32_t>(camera.exposureUs.load() / 1000));
    camera.SetBrightness(camera.brightness);
    if (camera.gain != gainBefore) {
        camera.SetGain(camera.gain, camera.autoGain);
    }
    camera.GetTemperature();
    // The exposure is read again because it may have changed during the wait. For 2000000 µs and a
    // lineLength of 1000, lines24 is (48000000 - 26) / 1000 = 47999. That fits in 16 bits, so long
    // mode ends; being above 99999 µs, 47999 goes straight to the exposure register.
    const uint64_t now = camera.exposureUs;
    const uint64_t line = camera.lineLength;
    // A line length of 0 gives the largest value, which keeps long mode on.
    const uint64_t lines24 = line > 0 ? (now * usb2run::kSlowClockMHz - 26) / line : ~uint64_t{0};
    if (now < usb2run::kLongModeMaxUs && lines24 < 0xFFFF) {
        DebugPrintf(usb2run::kTag, "-----Exit long exp mode\n");
        camera.StopLongExp();
        camera.longExpMode = false;
        if (now > usb2run::kSlowClockFromUs) {
            DebugPrintf(usb2run::kTag, "exp > %dms Set slowest speed\n", 100);
            auto lock = camera.LockControls();
            camera.fx3.WriteCameraRegister(usb2run::kExposureRegister,
                                           static_cast<uint16_t>(lines24));
        } else {
            DebugPrintf(usb2run::kTag, "exp < %dms recover speed\n", 100);
            recover(camera, static_cast<uint16_t>(lines24));
        }
    }
    *timeoutMs = waitMs;
    return got;
}

}  // namespace

UsbTransfer usb2LongExposure(CCameraBase& camera, const Usb2CaptureHooks& hooks,
                             std::span<uint8_t> frame, int64_t* timeoutMs) {
    // The recovery ignores the line count and lets the model's selectClock hook choose the clock.
    return hostTimedLong(
        camera, usb2run::kLongLines, usb2run::readFrame,
        [&hooks](CCameraBase& cam, uint16_t) { hooks.selectClock(cam); }, frame, timeoutMs);
}

// The same routine for callers that supply their own read and recovery functions.
UsbTransfer hostTimedLongExposure(CCameraBase& camera, uint16_t sensorLines,
                                  HostTimedFrameRead read, HostTimedClockRecovery recover,
                                  std::span<uint8_t> frame, int64_t* timeoutMs) {
    return hostTimedLong(camera, sensorLines, read, recover, frame, timeoutMs);
}

// For models whose hooks have no clock to choose.
void usb2NoClockChoice(CCameraBase&) {}

void usb2ResetStream(CCameraBase& camera) {
    // Unlike usb2StartStream, this sends no 16-bit command and writes no output register after
    // restarting the stream.
    camera.fx3.ResetDevice();
    camera.StopLongExp();
    camera.fx3.SendCMD(usb2run::kStartStream);
    captureSleepMs(camera, 200);
}

void usb2RaiseLineLength(CCameraBase& camera) {
    auto lock = camera.LockControls();
    camera.fx3.WriteCameraRegister(usb2run::kLineLengthRegister,
                                   static_cast<uint16_t>(camera.lineLength + usb2run::kLineStep));
}

void usb2DropReset(CCameraBase& camera) {
    // The longer line is written before the device is reset and streaming restarts.
    usb2RaiseLineLength(camera);
    camera.fx3.ResetDevice();
    camera.fx3.SendCMD(usb2run::kStartStream);
}

void usb2AutoStep(CCameraBase& camera, const Usb2CaptureTraits& traits,
                  const Usb2GoodFrame& frame) {
    // Fast frames are only handed to the auto thread; slow ones get their steps here, on the
    // capture thread.
    if (!frame.slow) {
        camera.OfferAutoFrame(frame.bytes, frame.size);
        return;
    }
    captureSlowFrameSteps(camera, frame.bytes, traits.autoWhiteBalance);
    // A thread with a rule of its own may step on slow frames too.
    if (traits.autoOwnBelowUs > 0) {
        camera.OfferAutoFrame(frame.bytes, frame.size);
    }
}

bool usb2SensorBins(const CCameraBase& camera, bool rowBinsInSensor) {
    // Sensor binning needs all three: the traits, the model's capability and the camera's setting.
    return rowBinsInSensor && camera.capabilities.hardwareBin && camera.hardwareBin;
}

size_t usb2FrameBytes(const CCameraBase& camera, const Usb2CaptureTraits& traits) {
    // For a 640 x 480 8-bit frame at bin 2, binned in software, this is 640 * 480 * 4 = 1228800
    // bytes; with sensor binning it is 307200.
    const size_t binning =
        usb2SensorBins(camera, traits.sensorBinning) ? 1 : static_cast<size_t>(camera.bin);
    return static_cast<size_t>(camera.width) * static_cast<size_t>(camera.height) *
           (camera.output16Bit ? 2 : 1) * binning * binning;
}

void RunUsb2Capture(CCameraBase& camera, const Usb2CaptureRow& row) {
    // Runs on the calling thread and returns when Run does.
    usb2run::Usb2Run(camera, row).Run();
}
