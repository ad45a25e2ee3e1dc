/*
 * Runs the capture thread of the USB 3 cameras. Usb3Run gives CaptureRunOf, which it makes a
 * friend so that it can reach these private steps, its Start, Pass and Finish, while the row's
 * traits and hooks hold what differs between models. Each pass reads one frame from endpoint 0x81,
 * either as one synchronous read or as pieces prepared on the queue's transfer buffer. The frame's
 * control words are then checked, and a good frame is queued, offered to the automatic steps or
 * taken as the snap. Partial reads and bad markers go to HandleDrop (AutoFPS and the line-length
 * hint). Empty reads lead to device resets and, after a long exposure that lost the camera, to a
 * reconnection. The free functions are the default hooks.
 */
#include "zlk/Usb3Capture.h"

#include <algorithm>
#include <cstring>

#include "zlk/CameraBase.h"
#include "zlk/CaptureRun.h"
#include "zlk/DebugPrint.h"

namespace {

constexpr const char* kTag = kCaptureLogTag;
constexpr uint8_t kImageEndpoint = 0x81;
constexpr uint8_t kStartStream = 0xA9;
constexpr uint8_t kStopStream = 0xAA;
constexpr uint16_t kStreamRegister = 0;
// This FPGA register arms a host-timed long exposure with 1 and releases it with 0.
constexpr uint16_t kTriggerRegister = 11;

// The 16-bit form is a head word, then a frame count that the second-to-last word repeats, then a
// tail word. The pair form is a 32-bit head with its byte-reversed 32-bit tail.
constexpr uint16_t kHead = 0x5A7E;
constexpr uint16_t kTail = 0x3CF0;
constexpr uint32_t kPairHead = 0xBB00AA11;
constexpr uint32_t kPairTail = 0x11AA00BB;

// Reads that bring nothing at all before the device is reset.
constexpr int32_t kEmptyReadsBeforeReset = 4;
// A snap whose camera stays silent through this many resets gives up.
constexpr int32_t kSnapStallResets = 2;
// AutoFPS: drops within the window lower the bandwidth when the previous check
// lies less than kLoweringGapMs back.
constexpr int64_t kAutoFpsWindowMs = 20000;
constexpr int64_t kLoweringGapMs = 5000;
constexpr int32_t kDropsToLower = 3;
constexpr int32_t kBandwidthStep = 4;
// Drops with AutoFPS off after which a hint is logged.
constexpr int32_t kDropsForHint = 5;

// From 1.001 s on, a long exposure is waited out as exposure / 200000 steps of 200 ms; shorter
// exposures use one sleep. The read that follows waits 2000 ms.
constexpr uint64_t kLongStepsFromUs = 1001000;
constexpr int64_t kLongStepMs = 200;
constexpr uint64_t kLongStepUs = 200000;
constexpr unsigned kLongReadTimeoutMs = 2000;

// Reads little-endian 16-bit word `index`. word32 joins two of these with the lower one from the
// lower address, so the bytes 11 AA 00 BB read as 0xBB00AA11.
uint16_t word16(const uint8_t* frame, size_t index) {
    return static_cast<uint16_t>(frame[2 * index] | frame[2 * index + 1] << 8);
}

uint32_t word32(const uint8_t* frame, size_t offset) {
    return word16(frame, offset / 2) | static_cast<uint32_t>(word16(frame, offset / 2 + 1)) << 16;
}

uint8_t streamValue(const CCameraBase& camera, uint8_t normal, uint8_t longExposure) {
    return camera.longExpMode ? longExposure : normal;
}

UsbTransfer readFrame(CCameraBase& camera, std::span<uint8_t> frame, unsigned timeoutMs) {
    return captureReadFrame(camera, kImageEndpoint, frame, timeoutMs);
}

// One run of the capture thread.
class Usb3Run : public CaptureRunOf<Usb3Run> {
  public:
    // traits_ and hooks_ are references, so the row must outlive the run.
    Usb3Run(CCameraBase& camera, const Usb3CaptureRow& row)
        : CaptureRunOf(camera), traits_(row.traits), hooks_(row.hooks) {}

  private:
    friend class CaptureRunOf<Usb3Run>;

    void Start() {
        Enter(
            [this] {
                if (traits_.stopsStreamBeforeSizing) {
                    StopStream(Usb3StopAt::runStart);
                }
            },
            [this] { return hooks_.frameBytes(camera_); });
        // Pieces are used for video, and for asynchronous snaps, when the row has a piece size.
        // chunkCount_ rounds up: 1000000 bytes in 262144-byte pieces make 4 pieces.
        const bool piecesWanted =
            traits_.pieceBytes > 0 && (!snap_ || traits_.snapRead == Usb3SnapRead::async);
        chunkCount_ =
            piecesWanted
                ? static_cast<int32_t>((frameBytes_ + static_cast<size_t>(traits_.pieceBytes) - 1) /
                                       static_cast<size_t>(traits_.pieceBytes))
                : 1;
        // Only video starts the automatic thread, and Finish stops it under the same rule.
        if (!snap_) {
            StartAutoThread();
        }
        hooks_.startStream(camera_, traits_);
        camera_.fx3.ClearHalt(kImageEndpoint);
        // With a zero frame size, or when preparing fails, piecesReady_ stays false and Read uses
        // synchronous reads.
        piecesReady_ = piecesWanted && frameBytes_ > 0 && PreparePieces();
        camera_.expStatus = kExpWorking;
    }

    int32_t Pass() {
        const uint64_t exposure = camera_.exposureUs;
        // The budget is checked before the stop flag, so a snap that has spent its budget reports
        // failure even when stopped.
        if (SnapBudgetSpent(exposure, traits_.snapBudgetUs, "snap Exp: EXP_FAILED:%d\n")) {
            return kExpFailed;
        }
        if (!camera_.captureRunning) {
            return kStopped;
        }
        frameTimeUs_ = traits_.frameTime == Usb3FrameTimeSource::perPass
                           ? hooks_.passFrameTimeUs(camera_)
                           : camera_.frameTimeUs.load();
        // The read goes straight into the queue's transfer buffer.
        uint8_t* const frame = queue_.XferBuff();
        const size_t got = Read(frame, exposure);
        if (StoppedAfterRead()) {
            return kStopped;
        }
        // A zero frame size always counts as a short read.
        if (got < frameBytes_ || frameBytes_ == 0) {
            return ShortRead(got);
        }
        // Bad markers are counted like a partial read, but they skip ShortRead's check for a gone
        // device.
        if (!MarkersGood(frame)) {
            ++dropCount_;
            ++snapFailures_;
            HandleDrop();
            return kExpWorking;
        }
        if (traits_.zeroesMarkers) {
            ZeroMarkers(frame);
        }
        if (snap_) {
            return SnapTaken(frame, "snap: EXP_SUCCESS\n");
        }
        // The automatic steps read the frame before the queue may trade it away.
        if (frameTimeUs_ >= CCameraBase::kAutoThresholdUs ||
            exposure >= static_cast<uint64_t>(CCameraBase::kAutoThresholdUs)) {
            // A frame at or over kAutoThresholdUs, by frame time or by exposure, gets its
            // automatic steps here on the capture thread. Faster frames are offered to the
            // automatic thread instead.
            captureSlowFrameSteps(camera_, frame, traits_.autoWhiteBalance);
        } else {
            camera_.OfferAutoFrame(frame, frameBytes_);
        }
        // Only rows that report video frames mark success per frame; the other rows keep expStatus
        // at working through video.
        if (traits_.reportsVideoFrames) {
            camera_.expStatus = kExpSuccess;
        }
        return QueueVideoFrame(frame);
    }

    size_t Read(uint8_t* frame, uint64_t exposure) {
        const std::span<uint8_t> bytes(frame, frameBytes_);
        if (camera_.longExpMode) {
            // The hook may set its own timeout. The default hook ignores the pointer, so the
            // failure log then shows 1000.
            timeoutMs_ = 1000;
            const UsbTransfer got = hooks_.longExposure(camera_, traits_, bytes, &timeoutMs_);
            // This mark is read by ShortRead, which may reconnect.
            lostInLongExposure_ = got.status == UsbStatus::gone || got.status == UsbStatus::error;
            ReportError(got.status);
            return got.length;
        }
        const int64_t frameTime = std::max<int64_t>(frameTimeUs_, 0);
        // Example: an exposure of 500000 us with a 100000 us frame waits 1500 ms; an exposure of
        // 2000000 us waits 4000 ms.
        if (exposure >= static_cast<uint64_t>(frameTime)) {
            timeoutMs_ =
                static_cast<int64_t>(exposure / 1000) + (exposure >= 1000000 ? 2000 : 1000);
        } else {
            // The divisor is clamped to at least 1. Example: a row with divisor 1000 and extra 100
            // waits 150 ms for a 50000 us frame.
            timeoutMs_ =
                frameTime / std::max(traits_.shortReadDivisor, 1) + traits_.shortReadExtraMs;
        }
        if (piecesReady_) {
            uint32_t got = 0;
            UsbStatus status = UsbStatus::ok;
            // Each piece gets its share of the frame time plus 100 ms. Example: 40000 us over 4
            // pieces gives 10 + 100 = 110 ms.
            const auto slice = static_cast<uint32_t>(frameTime / 1000 / chunkCount_ + 100);
            // The queue's buffer stays alive as long as transfers into it may.
            camera_.fx3.startAsyncXfer(static_cast<uint32_t>(timeoutMs_), slice, &got,
                                       &camera_.captureRunning, frame, &status,
                                       queue_.KeeperOf(frame));
            // A camera unplugged under the pieces ends in the hook as a synchronous
            // read does.
            ReportError(status);
            // Pieces take the pause after a failed read here; synchronous reads go through
            // captureReadFrame instead.
            capturePauseAfterFailedRead(camera_, status, got);
            return got;
        }
        // Snaps lengthen the wait by 1000 ms only with syncLonger, and video only with
        // videoReadLonger.
        const bool longer =
            snap_ ? traits_.snapRead == Usb3SnapRead::syncLonger : traits_.videoReadLonger;
        const int64_t extra = longer ? 1000 : 0;
        const UsbTransfer got =
            readFrame(camera_, bytes, static_cast<unsigned>(timeoutMs_ + extra));
        ReportError(got.status);
        return got.length;
    }

    void ReportError(UsbStatus status) {
        // Success and timeouts are left to the length checks in Pass; only other statuses reach
        // the model's hook.
        if (status == UsbStatus::ok || status == UsbStatus::timeout) {
            return;
        }
        // The hook may reconnect, and the address of the handle shows whether it did.
        const UsbDeviceHandle* const before = camera_.fx3.handle.get();
        hooks_.transferError(camera_, status);
        // Pieces prepared on a handle that a reconnection replaced are made again
        // on the new one.
        if (piecesReady_ && camera_.fx3.handle.get() != before) {
            piecesReady_ = PreparePieces();
        }
    }

    bool PreparePieces() {
        uint8_t* const buffer = queue_.XferBuff();
        return camera_.fx3.initAsyncXfer(static_cast<int32_t>(frameBytes_), chunkCount_,
                                         traits_.pieceBytes, kImageEndpoint, buffer,
                                         queue_.KeeperOf(buffer));
    }

    bool MarkersGood(const uint8_t* frame) const {
        const size_t n = frameBytes_ / 2;
        // Below four words there is no room for head, count, copy and tail, and n - 2 would wrap.
        if (n < 4) {
            return false;
        }
        if (traits_.markers == Usb3MarkerKind::pair32) {
            const uint32_t head = word32(frame, 0);
            // The pair's tail is read from the last four bytes of the n words.
            const uint32_t tail = word32(frame, 2 * (n - 2));
            if (head == kPairHead && tail == kPairTail) {
                return true;
            }
            DebugPrintf(kTag, "head:0x%x tail:0x%x DropCount:%d\n", head, tail, dropCount_);
            return false;
        }
        const uint16_t head = word16(frame, 0);
        const uint16_t count = word16(frame, 1);
        const uint16_t countCopy = word16(frame, n - 2);
        const uint16_t tail = word16(frame, n - 1);
        // Example: a 16-byte frame has n = 8, with the head in word 0, the count in word 1, its
        // copy in word 6 and the tail in word 7.
        if (head == kHead && tail == kTail && count == countCopy) {
            return true;
        }
        DebugPrintf(kTag, "head:0x%x COUNT:%d tail:0x%x count:%d\n", head, count, tail, countCopy);
        return false;
    }

    // Words 0, 1, n - 2 and n - 1: the control words of both kinds.
    void ZeroMarkers(uint8_t* frame) const {
        const size_t n = frameBytes_ / 2;
        // Clears bytes 0 to 3 and the four bytes before 2 x n; this covers both marker kinds.
        std::memset(frame, 0, 4);
        std::memset(frame + 2 * (n - 2), 0, 4);
    }

    int32_t ShortRead(size_t got) {
        ++dropCount_;
        ++snapFailures_;
        DebugPrintf(kTag, "get len:0x%zx drop:%d  frametime:%dus waittime:%lldms\n", got,
                    dropCount_, frameTimeUs_, static_cast<long long>(timeoutMs_));
        // Partial reads take the drop path, as do empty reads of a long-exposure snap on rows that
        // ask for it. Every other empty read takes the empty-read path.
        if (got > 0 || (traits_.longSnapEmptyReadIsDrop && snap_ && camera_.longExpMode)) {
            if (DeviceGone()) {
                return kExpFailed;
            }
            if (got > 0 && traits_.logsPartialReadTwice) {
                DebugPrintf(kTag, "get len:0x%zx drop:%d  frametime:%d waittime:%lld\n", got,
                            dropCount_, frameTimeUs_, static_cast<long long>(timeoutMs_));
            }
            HandleDrop();
            return kExpWorking;
        }
        // emptyReads_ counts empty reads since the last drop or reset, because HandleDrop and
        // ResetStalledDevice both clear it.
        ++emptyReads_;
        DebugPrintf(kTag, "nothing get count:%d\n", emptyReads_);
        // A failed reconnection marks the device lost and ends the run as failed.
        if (traits_.reconnectsAfterLongExposureLoss && lostInLongExposure_ && camera_.longExpMode &&
            !Reconnect()) {
            return kExpFailed;
        }
        // A reconnection (here or in the model's transfer-error hook) that found
        // the camera again clears the mark.
        if (DeviceGone()) {
            return kExpFailed;
        }
        // Empty reads 1 to 3 keep going, and the fourth resets the device.
        if (emptyReads_ < kEmptyReadsBeforeReset) {
            return kExpWorking;
        }
        ResetStalledDevice();
        // Only snaps count stall resets. The second one gives up, so a snap whose camera stays
        // silent ends by its eighth empty read.
        if (snap_ && ++stallResets_ >= kSnapStallResets) {
            DebugPrintf(kTag, "snap Exp: EXP_FAILED:%d\n", snapFailures_);
            return kExpFailed;
        }
        return kExpWorking;
    }

    void ResetStalledDevice() {
        DebugPrintf(kTag, "no frame more than 5, reset!\n");
        RestartStream();
        dropCount_ = 0;
        emptyReads_ = 0;
    }

    // Resets the device and stops and starts its stream.
    void RestartStream() {
        // Both paths wait 100 ms after the reset and 10 ms between stop and start.
        camera_.fx3.ResetDevice();
        captureSleepMs(camera_, 100);
        // Rows set this way send only the bare stop and start commands, without the model's
        // register writes.
        if (traits_.stallResetCommandsOnly) {
            camera_.fx3.SendCMD(kStopStream);
            captureSleepMs(camera_, 10);
            camera_.fx3.SendCMD(kStartStream);
            return;
        }
        StopStream(Usb3StopAt::stallReset);
        captureSleepMs(camera_, 10);
        hooks_.startStream(camera_, traits_);
    }

    // The model's stop writes, with the controller's stop command before or
    // after them as the row orders it for this stop.
    void StopStream(Usb3StopAt where) {
        // The row's stopOrder holds one choice for each stop point: run start, stall reset and run
        // end.
        const bool commandFirst = traits_.stopOrder.at(where) == Usb3StopCommand::beforeWrites;
        if (commandFirst) {
            camera_.fx3.SendCMD(kStopStream);
        }
        hooks_.stopStream(camera_, traits_);
        if (!commandFirst) {
            camera_.fx3.SendCMD(kStopStream);
        }
    }

    // Opens the lost camera again and restarts its stream; false, with the device
    // marked lost, when it cannot be opened.
    bool Reconnect() {
        // The mark is cleared first, so each loss leads to a single attempt.
        lostInLongExposure_ = false;
        if (!camera_.ReConnectCamera()) {
            DebugPrintf(kTag, "reconnect failed\n");
            // deviceLost_ keeps Finish from speaking to the device, and makes it clear
            // captureRunning.
            deviceLost_ = true;
            return false;
        }
        RestartStream();
        // The pieces are prepared again on the new handle.
        if (piecesReady_) {
            piecesReady_ = PreparePieces();
        }
        return true;
    }

    void HandleDrop() {
        // droppedFrames counts every drop of the run, and Finish sets it back to zero.
        ++camera_.droppedFrames;
        DebugPrintf(kTag, "drop frames:%d\n", dropCount_);
        const int64_t now = captureNowMs();
        const bool autoFps = camera_.autoBandwidth;
        // The AutoFPS window begins at the first drop that finds AutoFPS on after it was off.
        if (autoFps && !camera_.lastAutoFPS) {
            windowStartMs_ = now;
        }
        camera_.lastAutoFPS = autoFps;
        const bool quickFrames =
            traits_.autoFpsBelowTimeoutMs <= 0 || timeoutMs_ < traits_.autoFpsBelowTimeoutMs;
        // Example: the window starts at 0, three drops are counted by 8000 ms, and the last check
        // was at 5000 ms. The delta is then 3000 ms, so bandwidthPercent goes from 80 to 76.
        if (now - windowStartMs_ < kAutoFpsWindowMs && dropCount_ >= kDropsToLower && autoFps &&
            quickFrames) {
            const auto delta = static_cast<int32_t>(now - lastLoweringMs_);
            lastLoweringMs_ = now;
            // Only checks closer together than 5000 ms lower the bandwidth. In both cases
            // dropCount_ starts again, so the next check needs three more drops.
            if (delta < kLoweringGapMs) {
                DebugPrintf(kTag, "time from start:%d   time_delta:%d \n",
                            static_cast<int32_t>(now - windowStartMs_), delta);
                camera_.SetFPSPerc(camera_.bandwidthPercent - kBandwidthStep, autoFps);
            }
            DebugPrintf(kTag, "BAD delta time:%d pkg:%x\n", delta, camera_.lineLength.load());
            dropCount_ = 0;
        } else if (dropCount_ == kDropsForHint) {
            DebugPrintf(kTag, "try lowing pkg!!\n");
            // The hint writes the row's register under the control lock, so it never lands between
            // another thread's writes.
            if (traits_.hintLineRegister != 0) {
                auto lock = camera_.LockControls();
                camera_.fx3.WriteCameraRegister(
                    traits_.hintLineRegister,
                    static_cast<uint16_t>(camera_.lineLength + traits_.hintLineStep));
            }
        }
        // Every drop clears the endpoint halt and restarts the empty-read count.
        camera_.fx3.ClearHalt(kImageEndpoint);
        emptyReads_ = 0;
    }

    // Leaves the stream stopped and the run's resources released, then
    // publishes the outcome: once expStatus leaves "working" the thread only
    // returns.
    void Finish(int32_t outcome) {
        // Finish first stops the stream, empties the queue for video and releases the pieces and
        // the automatic thread. It publishes only after that, so nothing is left running once the
        // status is seen.
        camera_.droppedFrames = 0;
        // A lost device, or one that is gone, is not spoken to again.
        if (!deviceLost_ && !gone_) {
            StopStream(Usb3StopAt::runEnd);
            camera_.fx3.ClearHalt(kImageEndpoint);
        }
        if (!snap_) {
            queue_.Reset();
        }
        if (piecesReady_) {
            camera_.fx3.releaseAsyncXfer();
        }
        if (!snap_) {
            camera_.stopAutoControlThr();
        }
        if (deviceLost_) {
            camera_.captureRunning = false;
        }
        Publish(outcome == kExpSuccess);
    }

    const Usb3CaptureTraits& traits_;
    const Usb3CaptureHooks& hooks_;
    // Pieces per frame; it is 1 for synchronous reads.
    int32_t chunkCount_ = 1;
    bool piecesReady_ = false;
    // Failed reads since the count was last restarted (by a stall reset or an
    // AutoFPS check); drives the drop handling.
    int32_t dropCount_ = 0;
    int32_t emptyReads_ = 0;
    // Device resets in a snap caused by empty reads; only snaps count them.
    int32_t stallResets_ = 0;
    // The last long exposure's read found the camera gone or failing.
    bool lostInLongExposure_ = false;
    // A reconnection failed: the device is gone for this run.
    bool deviceLost_ = false;
};

}  // namespace

// The stream's register writes hold the control lock, as the setters' do: they
// never land inside a group another thread writes. Pauses go without it.
void usb3StopStream(CCameraBase& camera, const Usb3CaptureTraits& traits) {
    auto lock = camera.LockControls();
    // FPGA register 0 is written only by rows that have it, with the long-exposure value while
    // that mode is on.
    if (traits.writesStreamRegister) {
        camera.fx3.WriteFPGAReg(kStreamRegister,
                                streamValue(camera, traits.streamStop, traits.streamStopLong));
    }
    camera.fx3.WriteSensorReg(traits.sensorStreamRegister, traits.sensorStandby);
}

void usb3StartStream(CCameraBase& camera, const Usb3CaptureTraits& traits) {
    camera.fx3.SendCMD(kStartStream);
    // The number of start steps is capped by the row's count and by the table's size.
    for (int32_t i = 0;
         i < traits.sensorStartSteps && i < static_cast<int32_t>(traits.sensorStart.size()); ++i) {
        {
            auto lock = camera.LockControls();
            camera.fx3.WriteSensorReg(traits.sensorStreamRegister, traits.sensorStart[i].value);
        }
        // Each sensor write takes the lock by itself, so the step's pause runs without it.
        captureSleepMs(camera, traits.sensorStart[i].waitMs);
    }
    if (traits.writesStreamRegister) {
        auto lock = camera.LockControls();
        camera.fx3.WriteFPGAReg(kStreamRegister,
                                streamValue(camera, traits.streamStart, traits.streamStartLong));
    }
}

UsbTransfer usb3LongExposure(CCameraBase& camera, const Usb3CaptureTraits& traits,
                             std::span<uint8_t> frame, int64_t*) {
    const uint64_t exposure = camera.exposureUs;
    DebugPrintf(kTag, "Begin long exp %d\n", static_cast<int32_t>(exposure / 1000));
    {
        auto lock = camera.LockControls();
        // A sensor register of 0 means the row has no sensor trigger; only the FPGA register is
        // written then.
        if (traits.longTriggerSensorRegister != 0) {
            camera.fx3.WriteSensorReg(traits.longTriggerSensorRegister, traits.longTriggerArm);
        }
        camera.fx3.WriteFPGAReg(kTriggerRegister, 1);
    }
    DebugPrintf(kTag, "wait:%ld\n", 1000L);
    // Under 1.001 s the host sleeps the whole exposure at once; from there on it waits in 200 ms
    // steps through captureWaitSteps.
    if (exposure < kLongStepsFromUs) {
        captureSleepMs(camera, static_cast<int64_t>(exposure / 1000));
    } else {
        captureWaitSteps(camera, exposure, static_cast<int64_t>(exposure / kLongStepUs),
                         kLongStepMs);
    }
    {
        auto lock = camera.LockControls();
        if (traits.longTriggerSensorRegister != 0) {
            camera.fx3.WriteSensorReg(traits.longTriggerSensorRegister, traits.longTriggerRelease);
        }
        camera.fx3.WriteFPGAReg(kTriggerRegister, 0);
    }
    // Release comes before the read, and the frame is read with a fixed 2000 ms timeout.
    const UsbTransfer got = readFrame(camera, frame, kLongReadTimeoutMs);
    DebugPrintf(kTag, "Long exp:Get one Frame %d\n", static_cast<int32_t>(exposure / 1000));
    return got;
}

void usb3LogTransferError(CCameraBase&, UsbStatus status) {
    DebugPrintf(kTag, "transfer error:%d\n", static_cast<int32_t>(status));
}

size_t usb3FrameBytes(const CCameraBase& camera) {
    // The output traits give the transfer factor from bin and hardwareBin. Example: 1920 x 1080 at
    // factor 1, 16-bit, gives 4147200 bytes.
    const int32_t factor = camera.outputTraits.transferFactor(camera.bin, camera.hardwareBin);
    return static_cast<size_t>(camera.width * factor) *
           static_cast<size_t>(camera.height * factor) * (camera.output16Bit ? 2 : 1);
}

int32_t usb3FieldFrameTimeUs(const CCameraBase& camera) {
    return camera.frameTimeUs;
}

void RunUsb3Capture(CCameraBase& camera, const Usb3CaptureRow& row) {
    // The run is a temporary, so it lives on the calling thread until Run returns.
    Usb3Run(camera, row).Run();
}
