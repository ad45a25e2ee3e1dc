#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "usb/UsbTypes.h"
#include "zlk/CaptureRowOf.h"

class CCameraBase;

// The capture routine of the USB 3 cameras: one loop for every model, which
// differ only in the values of their traits row and in a few hooks.
//
// A run starts the stream, then reads frames from bulk endpoint 0x81 until
// captureRunning clears (video) or one frame is taken or given up (snap). Each
// frame is checked by its marker words; a good one has its markers zeroed and is
// offered to the camera's frame queue (and, in video, to the automatic-exposure
// thread as a copy). Failed reads are dropped and counted; drops that come too
// fast lower the bandwidth (AutoFPS); reads that bring nothing at all reset a
// stalled device; a read that fails at once pauses before the next
// (kFailedReadPauseMs). Once a transfer finds the device unplugged the run ends
// as failed, without a word more to the device, unless the model opens it again
// first (a reconnection). A run ends by stopping the stream, and the status of a snap is
// published only after that, so the thread has nothing left to do but return
// once expStatus leaves "working". The thread is always joined by its owner
// (CCameraBase::StartCapture, StopCapture or closeCam), never detached.
//
// Every wait goes through currentClock(); the routine logs under the tag
// "WorkingFunc".

// How a snap reads its frame.
enum class Usb3SnapRead : uint8_t {
    syncLonger,  // one synchronous read, with a second more than the video time-out
    syncPlain,   // one synchronous read with the video time-out
    async,       // the asynchronous pieces, as in video
};

// Where a frame carries its control words.
enum class Usb3MarkerKind : uint8_t {
    // 16-bit words: 0x5A7E, a counter ... the counter again, 0x3CF0.
    counterWords,
    // 32-bit words: 0xBB00AA11 first and 0x11AA00BB last.
    pair32,
};

// Where the frame time of a pass comes from.
enum class Usb3FrameTimeSource : uint8_t {
    field,    // the camera's frameTimeUs, as the model's SetExp computed it
    perPass,  // the hooks' passFrameTimeUs, worked out afresh every pass
};

// Where a run stops the stream: before it sizes its frame, in a stall reset (and
// after a reconnection), and when it ends.
enum class Usb3StopAt : uint8_t { runStart, stallReset, runEnd };

// Where the controller's stop command (0xAA) goes against the stream's stop
// writes (the stopStream hook).
enum class Usb3StopCommand : uint8_t { beforeWrites, afterWrites };

// The stop command's place in each stop of a run. The common model sends it
// first when a run starts and last in a stall reset and when the run ends.
struct Usb3StopOrder {
    Usb3StopCommand runStart = Usb3StopCommand::beforeWrites;
    Usb3StopCommand stallReset = Usb3StopCommand::afterWrites;
    Usb3StopCommand runEnd = Usb3StopCommand::afterWrites;

    constexpr Usb3StopCommand at(Usb3StopAt where) const {
        switch (where) {
            case Usb3StopAt::runStart:
                return runStart;
            case Usb3StopAt::stallReset:
                return stallReset;
            case Usb3StopAt::runEnd:
                break;
        }
        return runEnd;
    }
};

// One write of a sensor stream sequence and the pause after it.
struct Usb3SensorStep {
    uint8_t value = 0;
    int32_t waitMs = 0;
};

// Values that set one model's capture apart. constexpr rows; the defaults are
// the common model's.
struct Usb3CaptureTraits {
    static constexpr int32_t kHalfMiB = 512 * 1024;
    static constexpr int32_t kOneMiB = 1024 * 1024;
    static constexpr int32_t kTwoMiB = 2 * 1024 * 1024;
    // Neither async pieces nor a window: every frame in one synchronous read.
    static constexpr int32_t kOneSyncRead = 0;

    // Bytes of one asynchronous piece of a video frame, or kOneSyncRead.
    int32_t pieceBytes = kHalfMiB;
    Usb3SnapRead snapRead = Usb3SnapRead::syncLonger;
    Usb3MarkerKind markers = Usb3MarkerKind::counterWords;
    Usb3FrameTimeSource frameTime = Usb3FrameTimeSource::field;
    // A snap gives up once exposure (us) x failed reads reaches this.
    uint64_t snapBudgetUs = 1000001;
    // Whether slow video frames also step the white balance (colour models).
    bool autoWhiteBalance = true;
    // FPGA register 0 when the stream stops and starts, in normal and in
    // long-exposure mode; written by the default stream hooks.
    bool writesStreamRegister = true;
    uint8_t streamStop = 49;
    uint8_t streamStopLong = 241;
    uint8_t streamStart = 33;
    uint8_t streamStartLong = 225;
    // Sensor stream control of the default hooks, on one 8-bit sensor register:
    // the standby value that stops it, and the writes (each with the pause after
    // it) that start it.
    uint16_t sensorStreamRegister = 0x3000;
    uint8_t sensorStandby = 7;
    std::array<Usb3SensorStep, 2> sensorStart{{{6, 2}, {0, 10}}};
    int32_t sensorStartSteps = 2;
    // A read that brought part of a frame logs a second line, without units,
    // before its drop is handled.
    bool logsPartialReadTwice = false;
    // Rows without pieces (kOneSyncRead): video reads also take the snap's
    // extra second (syncLonger).
    bool videoReadLonger = false;
    // The default long exposure writes this 8-bit sensor register (when not 0)
    // just before the trigger rises (arm) and just before it falls (release).
    uint16_t longTriggerSensorRegister = 0;
    uint8_t longTriggerArm = 0;
    uint8_t longTriggerRelease = 0;
    // A long exposure whose read found the camera gone or failing (I/O) opens it
    // again once the empty read is counted, and its stream is restarted as after a
    // stall (reset, stop, start). When it cannot be opened the run ends at once as
    // failed, stopping nothing on the lost device.
    bool reconnectsAfterLongExposureLoss = false;
    // A snap in long-exposure mode whose read brought nothing counts as a
    // dropped frame (drop count, endpoint halt cleared) rather than as an empty
    // read, so the snap's budget gives it up at the next check.
    bool longSnapEmptyReadIsDrop = false;
    // A normal read of a frame longer than the exposure waits frame time /
    // shortReadDivisor + shortReadExtraMs (frame time in us).
    int32_t shortReadDivisor = 500;
    int32_t shortReadExtraMs = 50;
    // Whether a good frame's control words are zeroed before it is queued (the
    // frame output puts pixels over them either way).
    bool zeroesMarkers = true;
    // Whether every good video frame sets expStatus to success before it is
    // queued (a video run then ends with success once a frame came).
    bool reportsVideoFrames = false;
    // AutoFPS lowers the bandwidth only while the frame's time-out is below this
    // (0: whatever the time-out).
    int64_t autoFpsBelowTimeoutMs = 0;
    // Where the hint at the fifth drop with AutoFPS off also lengthens the line:
    // this 16-bit camera register (0: none) takes lineLength + hintLineStep, the
    // camera's lineLength unchanged.
    uint16_t hintLineRegister = 0;
    uint16_t hintLineStep = 100;
    // Where each stop of a run sends the controller's stop command.
    Usb3StopOrder stopOrder{};
    // A stall reset restarts the stream by the controller's commands alone
    // (stop, 10 ms, start), leaving the sensor as it streams.
    bool stallResetCommandsOnly = false;
    // Whether a run stops the stream (stopStream) before it works out the frame
    // size; a sensor that sleeps whenever it is not streaming is left alone.
    bool stopsStreamBeforeSizing = true;
};

// The model-specific steps of a run. Each default is the common model's; a model
// replaces only what it does differently.
struct Usb3CaptureHooks {
    // The stream's stop writes: FPGA register 0 (stop value), then sensor
    // standby. The routine sends the controller's stop command (0xAA) before or
    // after them, as the traits' stopOrder says for where the run stops.
    void (*stopStream)(CCameraBase& camera, const Usb3CaptureTraits& traits);
    // Starts the stream: the controller's start command, the sensor's wake-up,
    // then FPGA register 0 (start value).
    void (*startStream)(CCameraBase& camera, const Usb3CaptureTraits& traits);
    // Takes one frame of a long exposure that the host times: triggers it, waits
    // the exposure (ending early when captureRunning clears or the exposure
    // changes) and reads the frame into `frame`. `timeoutMs` comes in as 1000
    // and leaves as the time-out the later steps show and test.
    UsbTransfer (*longExposure)(CCameraBase& camera, const Usb3CaptureTraits& traits,
                                std::span<uint8_t> frame, int64_t* timeoutMs);
    // A read that ended with a transfer error (not a time-out); the default only
    // logs it. Models that reconnect the camera do it here.
    void (*transferError)(CCameraBase& camera, UsbStatus status);
    // Bytes of the frame the camera sends now.
    size_t (*frameBytes)(const CCameraBase& camera);
    // The frame time of this pass, for rows whose frame time is worked out per
    // pass; unused otherwise.
    int32_t (*passFrameTimeUs)(const CCameraBase& camera);
};

// The common model's steps.
void usb3StopStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
void usb3StartStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
// The sensor's arm write (where the traits name a register); FPGA register 11
// up; the exposure slept (whole milliseconds below 1.001 s, else 200 ms steps,
// at most exposure / 200 ms of them); the release write; register 11 down; one
// synchronous read of 2000 ms.
UsbTransfer usb3LongExposure(CCameraBase& camera, const Usb3CaptureTraits& traits,
                             std::span<uint8_t> frame, int64_t* timeoutMs);
void usb3LogTransferError(CCameraBase& camera, UsbStatus status);
// Transferred width x height x (2 for 16-bit output, else 1), each side the
// region's times the transfer factor of the camera's outputTraits: the frame the
// frame output takes from the queue.
size_t usb3FrameBytes(const CCameraBase& camera);
// The camera's frameTimeUs.
int32_t usb3FieldFrameTimeUs(const CCameraBase& camera);

inline constexpr Usb3CaptureHooks kUsb3DefaultHooks{
    .stopStream = usb3StopStream,
    .startStream = usb3StartStream,
    .longExposure = usb3LongExposure,
    .transferError = usb3LogTransferError,
    .frameBytes = usb3FrameBytes,
    .passFrameTimeUs = usb3FieldFrameTimeUs,
};

// One model's capture: its traits and its hooks.
using Usb3CaptureRow = CaptureRowOf<Usb3CaptureTraits, Usb3CaptureHooks, kUsb3DefaultHooks>;

// Runs one capture on the calling thread (the camera's capture thread) until it
// ends; see the top of this file.
void RunUsb3Capture(CCameraBase& camera, const Usb3CaptureRow& row);
