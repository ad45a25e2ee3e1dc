#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "usb/UsbTypes.h"
#include "zlk/CaptureRowOf.h"

class CCameraBase;

// The capture routine of the USB 2 cameras: one loop for every model, which
// differ only in the values of their traits row and in a few hooks.
//
// A run starts the stream, then reads whole frames with synchronous bulk reads
// on endpoint 0x82 until captureRunning clears (video) or one frame is taken or
// given up (snap). A frame is good when its first 32-bit word is the head marker
// 0xBB00AA11; good frames go to the camera's frame queue (in video, the automatic
// steps see them too: in the thread for slow frames, as a copy for the automatic
// thread otherwise). Failed reads are counted: the count raises the sensor's line
// length, resets a stalled device and, in the rows that have it, lowers the
// bandwidth when drops come too fast (AutoFPS). Long exposures that the host
// times run through the longExposure hook. A read that fails at once pauses
// before the next (kFailedReadPauseMs); once a transfer finds the device
// unplugged the run ends as failed, without a word more to the device (not even
// the stream's stop).
//
// A snap counts its failed reads apart from the count the recovery steps restart:
// it gives up once exposure x failed reads reaches the row's budget or when its
// camera needs a second device reset, so a snap always ends. Its status is
// published only after the stream is stopped; the thread is always joined by its
// owner (CCameraBase), never detached.
//
// Every wait goes through currentClock(); the routine logs under the tag
// "WorkingFunc".

// When the frame time of a run is worked out.
enum class Usb2FrameTimeWhen : uint8_t {
    everyPass,  // afresh before every read (the line length may change)
    atStart,    // once, when the run starts
};

// What a failed read that brought part of a frame leads to.
enum class Usb2DropHandling : uint8_t {
    // The drop handling: AutoFPS within its window, else a reset at
    // dropResetAt failed reads.
    autoFps,
    // Only the endpoint halt is cleared.
    clearHalt,
    // Nothing but the log line.
    logOnly,
};

// Which frames with a wrong head marker still go to the queue.
enum class Usb2BadHeadQueue : uint8_t {
    never,
    videoShortExposures,  // video frames of exposures up to shortExposureMaxUs
    shortExposures,       // any frame of an exposure up to shortExposureMaxUs
};

// Values that set one model's capture apart. constexpr rows; the defaults are
// the 1280 x 960 (DUZ120) models'.
struct Usb2CaptureTraits {
    Usb2FrameTimeWhen frameTimeWhen = Usb2FrameTimeWhen::everyPass;
    // Video runs publish the frame time and the automatic threshold and start the
    // camera's automatic thread (for frames faster than the threshold).
    bool baseAutoThread = true;
    // The automatic thread's pause between two steps.
    int32_t autoThreadPassMs = 100;
    // The automatic thread steps the white balance on every this many passes.
    int32_t autoWbEveryPasses = 4;
    // A model's own rule for the automatic thread's passes
    // (CCameraBase::autoOwnBelowUs; 0: the common rule): exposure and gain
    // outside long-exposure mode below this exposure, whatever the frame time,
    // the white balance with them or, where autoOwnWbAlways, on every pass
    // outside long-exposure mode. Slow frames are then offered to the thread too.
    uint64_t autoOwnBelowUs = 0;
    bool autoOwnWbAlways = false;
    // The first good frame of a video run is dropped, not queued.
    bool discardFirstFrame = true;
    // A video run empties the frame queue when it ends.
    bool resetQueueAtEnd = true;
    // The frame size leaves out bin x bin while the sensor bins (hardwareBin
    // set on a model that offers it).
    bool sensorBinning = true;
    // A snap gives up once exposure (us) x failed reads reaches this.
    uint64_t snapBudgetUs = 1000001;
    // Failed reads: at this many the next one resets the device (resetStream).
    int32_t failedResetAt = 51;
    // The failed read that makes the count this raises the line length
    // (raiseLineLength); 0: never.
    int32_t raiseLineAt = 4;
    Usb2DropHandling dropHandling = Usb2DropHandling::autoFps;
    // Drop handling: at this many failed reads the stream is reset (dropReset).
    int32_t dropResetAt = 21;
    // Wrong heads of rows without the drop handling: at this many failed reads
    // the next wrong head resets (badHeadReset) instead of counting.
    int32_t badHeadResetAt = 21;
    Usb2BadHeadQueue badHeadQueue = Usb2BadHeadQueue::videoShortExposures;
    uint64_t shortExposureMaxUs = 99999;
    // Slow frames (frame time or exposure at the threshold) also step the white
    // balance (colour models).
    bool autoWhiteBalance = false;
    // Texts of the log; printf formats with the arguments named.
    const char* snapSuccessText = "snap: EXP_SUCCESS\n";
    const char* snapFailedText = "snap Exp: EXP_FAILED:%d\n";  // failed reads
    const char* failedResetText = "DropCount more than 50, reset!\n";
    // Bytes received, failed reads, frame time (us), read timeout (ms).
    const char* partialReadText = "get len:0x%x drop:%d reset! frametime:%d waittime:%d\n";
    const char* badHeadText = "bad frame head:0x%x\n";  // word 0
};

// A good video frame as the automatic steps see it.
struct Usb2GoodFrame {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    // Frame time over 99999 us or exposure from 100 ms on.
    bool slow = false;
    // It ended a long exposure that the host timed.
    bool longExposure = false;
    // The wait of its read, in ms.
    int64_t timeoutMs = 0;
};

// The model-specific steps of a run; each default is the DUZ120 models'.
struct Usb2CaptureHooks {
    // Before the frame size is taken: the stream stopped (0xAA), the sensor's
    // output held.
    void (*prepareStream)(CCameraBase& camera);
    // Starts the stream (long-exposure mode off, 0xA9, the bit depth, the
    // sensor's output on).
    void (*startStream)(CCameraBase& camera);
    // Stops it when the run ends (unless the device is gone).
    void (*stopStream)(CCameraBase& camera);
    // Frame time in microseconds.
    int32_t (*frameTimeUs)(const CCameraBase& camera);
    // Read timeout of a normal frame.
    int64_t (*readTimeoutMs)(const CCameraBase& camera, int32_t frameTimeUs, size_t frameBytes);
    // Takes one long-exposure frame into `frame` and leaves the mode when the
    // exposure allows; sets *timeoutMs to the timeout the failure log reports.
    UsbTransfer (*longExposure)(CCameraBase& camera, const Usb2CaptureHooks& hooks,
                                std::span<uint8_t> frame, int64_t* timeoutMs);
    // The model's clock choice for normal exposures (with the line length and the
    // exposure register for that clock), run when the long mode ends at a short
    // exposure.
    void (*selectClock)(CCameraBase& camera);
    // Reset after failedResetAt failed reads.
    void (*resetStream)(CCameraBase& camera);
    // The line length raised at raiseLineAt failed reads.
    void (*raiseLineLength)(CCameraBase& camera);
    // Reset of the drop handling at dropResetAt failed reads.
    void (*dropReset)(CCameraBase& camera);
    // Reset of a wrong head at badHeadResetAt (rows without the drop handling).
    void (*badHeadReset)(CCameraBase& camera);
    // The automatic steps on a good video frame, before it is queued.
    void (*autoStep)(CCameraBase& camera, const Usb2CaptureTraits& traits,
                     const Usb2GoodFrame& frame);
    // Bytes of the frame the camera sends now.
    size_t (*frameBytes)(const CCameraBase& camera, const Usb2CaptureTraits& traits);
};

// The DUZ120 models' steps.
void usb2PrepareStream(CCameraBase& camera);
void usb2StartStream(CCameraBase& camera);
void usb2StopStream(CCameraBase& camera);
// ((bin x height + 26) x lineLength - 358) / cmosClock; 0 without a clock.
int32_t usb2LineFrameTimeUs(const CCameraBase& camera);
// The camera's frameTimeUs, for models that keep it themselves.
int32_t usb2FieldFrameTimeUs(const CCameraBase& camera);
// exposure / 1000 + 1000 (+ 2000 from 1 s) when the exposure is not shorter
// than the frame time, else frame time / 1000 + 2 (frames of at most 307200
// bytes) or + 10.
int64_t usb2ReadTimeoutMs(const CCameraBase& camera, int32_t frameTimeUs, size_t frameBytes);
// The sensor's last 0x2FFF line periods (H ms) and the host's wait around them;
// leaves the mode below 4 s when the exposure fits the register at 24 MHz:
// above 100 ms at that clock, else at the model's clock choice (selectClock).
UsbTransfer usb2LongExposure(CCameraBase& camera, const Usb2CaptureHooks& hooks,
                             std::span<uint8_t> frame, int64_t* timeoutMs);
// The same exposure for a controller of its own, whose sensor ends it after
// `sensorLines` line periods: `read` takes the frame (a
// synchronous read of the given time-out), `recover` leaves the slow clock when
// the mode ends at 99999 us or less (it gets the exposure's lines at 24 MHz,
// which the slow branch writes itself).
using HostTimedFrameRead = UsbTransfer (*)(CCameraBase& camera, std::span<uint8_t> frame,
                                           int64_t timeoutMs);
using HostTimedClockRecovery = void (*)(CCameraBase& camera, uint16_t lines24);
UsbTransfer hostTimedLongExposure(CCameraBase& camera, uint16_t sensorLines,
                                  HostTimedFrameRead read, HostTimedClockRecovery recover,
                                  std::span<uint8_t> frame, int64_t* timeoutMs);
void usb2NoClockChoice(CCameraBase& camera);
// ResetDevice, 0xAF, 0xA9, 200 ms.
void usb2ResetStream(CCameraBase& camera);
// Sensor register 0x300C = lineLength + 30.
void usb2RaiseLineLength(CCameraBase& camera);
// 0x300C = lineLength + 30, ResetDevice, 0xA9.
void usb2DropReset(CCameraBase& camera);
// AutoExpGain (and AutoWB where the row says) for slow frames; a copy for the
// automatic thread otherwise, and also of a slow frame where the row's thread
// has a rule of its own.
void usb2AutoStep(CCameraBase& camera, const Usb2CaptureTraits& traits, const Usb2GoodFrame& frame);
// width x height x (2 for 16-bit) x bin x bin, the bin factor left out while the
// sensor bins (traits.sensorBinning, and hardwareBin on a model that offers it).
size_t usb2FrameBytes(const CCameraBase& camera, const Usb2CaptureTraits& traits);
// Whether the sensor bins the frame now: a hardwareBin flag on a model that does
// not offer hardware binning (one loaded from an old settings file) counts as
// off.
bool usb2SensorBins(const CCameraBase& camera, bool rowBinsInSensor);

inline constexpr Usb2CaptureHooks kUsb2DefaultHooks{
    .prepareStream = usb2PrepareStream,
    .startStream = usb2StartStream,
    .stopStream = usb2StopStream,
    .frameTimeUs = usb2LineFrameTimeUs,
    .readTimeoutMs = usb2ReadTimeoutMs,
    .longExposure = usb2LongExposure,
    .selectClock = usb2NoClockChoice,
    .resetStream = usb2ResetStream,
    .raiseLineLength = usb2RaiseLineLength,
    .dropReset = usb2DropReset,
    .badHeadReset = usb2DropReset,
    .autoStep = usb2AutoStep,
    .frameBytes = usb2FrameBytes,
};

// One model's capture: its traits and its hooks.
using Usb2CaptureRow = CaptureRowOf<Usb2CaptureTraits, Usb2CaptureHooks, kUsb2DefaultHooks>;

// How a long exposure of E microseconds is waited out once `waitMs` (the
// sensor's own part of it) is taken off: `steps` pauses of 500 ms (each ending
// early on a stop or an exposure change), then `restMs`. With X = E / 1000 -
// waitMs in signed milliseconds: below 1.001 s the whole E / 1000; X below 0
// waits nothing; steps = X / 500; the rest (X - 200) mod 500 only from X = 200.
struct Usb2LongWait {
    int64_t steps = 0;
    int64_t restMs = 0;
};
Usb2LongWait usb2LongWait(uint64_t exposureUs, int64_t waitMs);

// Runs one capture on the calling thread (the camera's capture thread) until it
// ends; see the top of this file.
void RunUsb2Capture(CCameraBase& camera, const Usb2CaptureRow& row);
