#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>
#include <vector>

#include "zlk/CameraFX3.h"
#include "zlk/FramePasses.h"
#include "zlk/FrameQueue.h"
#include "zlk/ImageProc.h"
#include "zlk/ModelInfo.h"
#include "zlk/TimeMark.h"
#include "zlk/Usb2OutputTraits.h"
#include "zlk/Usb3OutputTraits.h"
#include "zlk/ZlkTypes.h"

// The camera object: what every ZLK camera model shares. A model derives from it,
// hands its description row (ModelInfo.h) to the constructor and supplies the
// sensor-specific virtual operations; everything else lives here: the transport,
// the frame queue, the image processor, the gamma tables, the capture and
// automatic-exposure threads, the control dispatch, reconnection and the ST4
// guide port.
//
// Calling order: construct -> OpenCamera -> InitCamera -> SetResolution /
// SetStartPos / controls -> StartCapture (or StartSnapCapture) -> GetImage (or
// GetDataAfterExp) -> StopCapture -> CloseCamera -> destroy. Destroy cameras
// through CameraPtr (or call StopThreads first): threads that call a model's
// operations must end before the model part is gone.
//
// Threads: the caller's (any thread, one at a time per camera), the capture
// thread, the frame queue's insertion thread and the automatic-exposure thread.
// Fields the threads share are atomics; USB requests are serialised by the
// transport. Every thread is owned and joined by this object and started
// through its thread launcher (SetThreadLauncher); threads sleep in 10 ms slices
// on the current clock (support/Clock.h), and wait for each other through it.
class CCameraBase {
  public:
    // The capture routine a model's InitCamera installs. It runs on the capture
    // thread while captureRunning holds, and must end soon after it clears.
    using WorkingFunc = void (*)(CCameraBase* camera);
    // Starts a thread running `body`; throws std::system_error when it cannot.
    using ThreadLauncher = std::function<std::thread(std::function<void()> body)>;
    // Gives the automatic exposure's random numbers.
    using RandomSource = std::function<uint32_t()>;

    // How long GetDataAfterExp waits for the frame of a successful snap.
    static constexpr int32_t kSnapReadTimeoutMs = 5000;
    // Frames (or exposures) shorter than this are steered by the
    // automatic-exposure thread; longer ones by the capture thread.
    static constexpr int32_t kAutoThresholdUs = 100000;

    // The output traits are the model row's (Usb3OutputTraits.h); without them the
    // camera sizes and outputs its frames as the common colour or mono model does.
    explicit CCameraBase(const ZlkModelInfo& model);
    CCameraBase(const ZlkModelInfo& model, const Usb3OutputTraits& output);
    virtual ~CCameraBase();
    CCameraBase(const CCameraBase&) = delete;
    CCameraBase& operator=(const CCameraBase&) = delete;

    // Virtual operations.
    // Opens the device with the model's ids on usbPath when that is set (the
    // camera library sets it), else the instance-th such device (from 1); true
    // when connected afterwards (also when it already was). ReConnectCamera opens
    // the same way.
    // Then it asks the host's speed (0xB4) and the firmware version (0xAD).
    virtual bool OpenCamera(int32_t instance);
    // Installs workingFunc, allocates (PrepareInit), programs the sensor and
    // applies the controls (ApplyControls). False when not connected or while a
    // capture runs.
    virtual bool InitCamera() = 0;
    virtual void CloseCamera() { closeCam(); }
    virtual bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) = 0;
    virtual bool SetStartPos(int32_t x, int32_t y) = 0;
    virtual bool SetGain(int32_t gain, bool autoGain) = 0;
    virtual int32_t GetGain(bool* autoGain);
    // Builds the gamma tables; false before AllocBuffers.
    virtual bool SetGamma(int32_t gamma);
    virtual int32_t GetGamma() { return gamma; }
    virtual bool SetBrightness(int32_t) { return false; }
    virtual bool SetHighSpeedMode(bool) { return false; }
    virtual bool SetHardwareBin(bool) { return false; }
    virtual bool SetFPSPerc(int32_t, bool) { return false; }
    virtual bool SetOverClock(int32_t) { return false; }
    virtual void SetWB(int32_t red, int32_t blue, bool autoWb) = 0;
    virtual void PatternAdjust(int32_t) {}
    // Clamps to the model's range, stores exposureUs, autoExposure, longExpMode,
    // frameTimeUs and exposureReg, programs the sensor.
    virtual bool SetExp(uint64_t us, bool autoExp) = 0;
    // Takes the next frame (waitMs -1: without limit) and writes it in the output
    // type; false when none came in time.
    virtual bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) = 0;
    virtual float GetTemperature() { return 0.0f; }
    virtual bool IsHardwareBin() { return hardwareBin && bin > 1; }
    // 0 done, 3 not a control of this dispatch, 16 the operation failed.
    virtual int32_t SetControlValue(int32_t type, int64_t value, bool autoValue);
    // 0 or 3; *autoValue is 0 unless the control is automatic.
    virtual int32_t GetControlValue(int32_t type, int64_t* value, int32_t* autoValue);

    // Capture.
    // Starts the capture thread: false when not connected, without a capture
    // routine, or when the thread cannot start (status failed); true when it runs
    // (already or now). A finished thread is joined first.
    bool StartCapture(bool snap);
    void StartSnapCapture() { StartCapture(true); }
    // Stops and joins the capture thread; true when none runs, false when not
    // connected.
    bool StopCapture();
    void StopSnapCapture() { StopCapture(); }
    // Changes what a running capture depends on (binning, window, readout mode):
    // stops the capture, runs `apply`, and starts it again in the mode it ran in,
    // so a snap taken across the change still ends with its frame and status. A
    // finished snap whose frame is still unread is taken again in the new mode.
    // Runs `apply` alone otherwise. False when the capture it restarted did not
    // start again, true otherwise. Never call it with the control lock held:
    // stopping joins the threads that take it.
    bool Reconfigure(const std::function<void()>& apply);
    // The exposure status as callers see it: expStatus, except that a snap being
    // restarted by Reconfigure stays "working" throughout (its stopped run's
    // failure is no outcome of the exposure).
    int32_t ExposureStatus() const { return restartingSnap_ ? kExpWorking : expStatus.load(); }
    // Bytes of an output image of the size and OutputImgType: width x height x
    // 1, 3 (RGB24), 2 (packed luma and chroma, 16-bit raw) or 4 (16-bit samples
    // widened to 32 bits). GetImage writes no more, and takes no frame when its
    // buffer is shorter than this for the format it finds.
    static int64_t OutputBytes(int32_t outputWidth, int32_t outputHeight, int32_t outputType);
    // The frame of a successful snap (waiting at most kSnapReadTimeoutMs); false
    // otherwise. The status is idle afterwards.
    bool GetDataAfterExp(uint8_t* buffer, int32_t length);
    // Stops every thread and closes the device (a device already gone stays
    // closed). A model with a guide port has its four lines switched off first.
    void closeCam();
    // An open's first steps, for models that open otherwise than OpenCamera: the
    // device opened as OpenCamera opens it (configuration 1, interface 0) and
    // marked connected; nothing is asked of it. True at once when connected;
    // false, logged, when it cannot be opened.
    bool OpenHandle(int32_t instance);
    // Closes the device handle under the transfer lock and sends nothing: for an
    // open that closes the device it has just opened (to open it again once its
    // controller runs the program it was given, or after a failed download).
    void DropHandle();
    // Closes and opens the device again (capture routines call it after transfer
    // errors).
    bool ReConnectCamera();
    // Stops and joins the capture, automatic-exposure and insertion threads (and
    // those a base class of the model adds). Safe to call more than once and from
    // a destructor.
    virtual void StopThreads();

    // ST4 guide port: directions 0 north, 1 south, 2 east, 3 west. Other
    // directions send nothing and count as done.
    bool pulseGuideOn(int32_t direction);
    bool pulseGuideOff(int32_t direction);
    bool pulseGuide(int32_t direction, int32_t ms);

    bool StartLongExp();
    bool StopLongExp();
    bool SendFrameSize(int64_t bytes);

    // Thermistor, in degrees Celsius; keeps the last value when the reading lies
    // outside the table.
    float ReadThermistorTemp();
    float ThermistorTempFrom(int32_t adc, double seriesKiloOhm);

    // Controls and description.
    bool FillControlCaps(int32_t type, ZLKControlCaps* caps) const;
    // The caps of the index-th supported control (the list rebuilt first); false
    // outside the list.
    bool ControlCapsAt(int32_t index, ZLKControlCaps* caps);
    int32_t BuildControlList();
    // Helpers by control index (see ControlTypeOfIndex).
    static int32_t ControlTypeOfIndex(int32_t index);
    bool IsControlSupportedAt(int32_t index);
    int32_t ControlMaxAt(int32_t index) const;
    int32_t ControlMinAt(int32_t index) const;
    bool ControlAutoSupportedAt(int32_t index) const;
    int64_t ControlValueAt(int32_t index, bool* autoValue);
    bool IsImageTypeSupported(int32_t imageType) const;
    void SetAutoParameters(int32_t maxGain, int32_t maxExpSec, int32_t targetBrightness);
    void GetAutoParameters(int32_t* maxGain, int32_t* maxExpSec, int32_t* targetBrightness) const;
    float ReadTemperature();
    void FillCameraInfo(ZLKCameraInfo* info) const;

    // Automatic exposure, gain and white balance.
    // One exposure and gain step on a raw frame (8-bit data when the frame is).
    void AutoExpGain(const uint16_t* frame);
    void AutoWB(const void* frame);
    void AutoWB_RAW(const void* frame);
    void startAutoControlThr();
    void stopAutoControlThr();
    // A capture routine offers each good video frame; it is copied only when the
    // automatic-exposure thread waits for one (at most once a pass, about every
    // 100 ms), never while that thread reads the previous copy.
    void OfferAutoFrame(const uint8_t* frame, size_t bytes);

    // Dark frames (CameraDark.cpp). The dark frame is 8-bit, kept at sensor size
    // in darkFull and mapped onto the current region in darkRoi; dark subtraction
    // and the repair of its dead pixels run while cutDark is set.
    // 1 loaded, 0 not an 8-bit BMP or cut short, 6 cannot be opened (dark
    // subtraction goes off and both frames are freed), 7 not the sensor's size.
    // The dark frames change only when the whole file was read.
    int32_t LoadBMPFromFile(const char* path);
    // Writes darkFull as a BMP and remembers the path; false without a dark frame
    // or when the file cannot be written.
    bool SaveBMPToFile(const char* path);
    // On: dark subtraction on. Off: off, and both dark frames freed.
    void SetDarkSubtraction(bool on);
    // Arms (or disarms) building a dark frame from the next frames; returns how
    // many frames it averages (fewer for longer exposures).
    int32_t ArmDarkCapture(bool arm);
    // Adds an 8-bit frame to the dark frame being built. Only full-sensor frames
    // at bin 1 count; others are skipped.
    void AccumulateDark(const uint8_t* frame, int32_t frameWidth, int32_t frameHeight);
    // Stores a window origin asked for: below 0 becomes 0, both are rounded down
    // to even, then moved back so that the binned window fits the sensor; the
    // mapped dark frame follows when `cutDark`. Call it with the control lock
    // held. The origin stored is returned in x and y.
    void StoreStartPos(int32_t& x, int32_t& y);
    // Maps darkFull onto the current region, works out darkMean and the dead
    // pixels (more than 30 above the mean).
    void AdjustDarkBuff();
    // Subtracts the mapped dark frame from an 8-bit frame of its size, unless the
    // automatic exposure runs below kDarkAutoExposureUs.
    void SubtractDark(uint8_t* frame, int32_t frameWidth, int32_t frameHeight);
    // Repairs the hot pixels of the flash table (when hpcEnabled) and the dead
    // pixels of the dark frame (when cutDark) in a raw frame; each list is used
    // only when it was mapped for a frame of this size.
    void FixDeadPixels(uint8_t* frame, int32_t frameWidth, int32_t frameHeight, bool is16);
    // The size the maps have for the current region and binning.
    void MappedSize(int32_t* mappedWidth, int32_t* mappedHeight);

    // Hot pixels in the camera's flash (CameraFlash.cpp). Flash operations
    // select the flash for their whole length and need the device.
    // Maps hotMapFull onto the current region and lists its hot pixels.
    void AdjustHPCTable();
    // On: loads the table (off again when that fails); true when it loaded. Off:
    // no hot pixels are repaired; false.
    bool SetHPCStates(bool on);
    // Reads the table into hotMapFull; false, with the map unchanged, when any
    // read fails or the record is bad.
    bool LoadHPCTable();
    // Adds the dark frame's hot pixels (more than 30 above darkMean) to the hot
    // map and writes the table, each piece read back and compared (three tries).
    bool SaveHPCTable();
    // Writes a prepared record at the table's place.
    bool WriteHPCRecord(const std::vector<uint8_t>& record);
    // Patches length bytes at offset of the flash page that holds the camera ID;
    // offset + length must stay within the 256-byte page.
    bool WriteSPI(const uint8_t* bytes, int32_t offset, int32_t length);
    bool ReadSPI(uint8_t* bytes, int32_t offset, int32_t length);
    // The 8 ID bytes in memory order; false when the flash holds none.
    bool ReadCameraID(uint64_t* id);
    bool WriteCameraID(const uint8_t id[8]);

    // Stamps the local date and time into an 8-bit or RGB24 output image.
    void AddTimeMark(uint8_t* image, int32_t imageWidth, int32_t imageHeight, int32_t type);
    void SetLocalTimeSource(LocalTimeSource source);

    // Settings (CameraSettings.cpp): read from and written to the settings file
    // under "software\" + shortName.
    void LoadSetting();
    void SaveSetting();

    // Tests.
    // Starts every thread of the camera from now on: set it before InitCamera,
    // which starts the frame queue's insertion thread.
    void SetThreadLauncher(ThreadLauncher launcher);
    // Replaces the per-camera generator (which is reseeded from the clock on
    // every step); an injected one is used as it is.
    void SetRandomSource(RandomSource source);
    bool CaptureThreadJoinable() const { return captureThread_.joinable(); }
    // Asked to stop when the running capture is stopped, so that the capture
    // routine's pauses end at once. Read on the capture thread.
    std::stop_token CaptureStopToken() const { return captureStop_.get_token(); }

    // Transport and state.
    CCameraFX3 fx3;
    // The USB path (ZlkUsbPath) of the camera's port; empty: open by instance.
    std::array<char, 256> usbPath{};
    std::atomic<bool> captureRunning{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> coolerThreadRunning{false};
    std::atomic<int32_t> width{0};
    int32_t maxWidth = 0;
    std::atomic<int32_t> height{0};
    int32_t maxHeight = 0;
    std::atomic<int32_t> bin{1};
    std::atomic<uint64_t> exposureUs{0};
    std::atomic<int32_t> exposureReg{0};
    std::atomic<bool> longExpMode{false};
    std::atomic<bool> snapMode{false};
    std::atomic<bool> hardwareBin{false};
    std::atomic<int32_t> gain{0};
    std::atomic<int32_t> gamma{0};
    std::atomic<int32_t> brightness{0};
    int32_t instanceIndex = 0;
    // Written by the clock setters, read by the capture routine every pass.
    std::atomic<int32_t> cmosClock{0};
    std::atomic<bool> output16Bit{false};
    std::atomic<bool> highSpeed{false};
    std::atomic<bool> rawOutput{false};
    std::atomic<uint16_t> lineLength{0};
    std::atomic<int32_t> frameTimeUs{0};
    std::atomic<int32_t> bandwidthPercent{0};
    std::atomic<bool> autoBandwidth{false};
    std::atomic<bool> flipRow{false};
    std::atomic<bool> flipColumn{false};
    std::atomic<int32_t> wbRed{0};
    std::atomic<int32_t> wbBlue{0};
    std::atomic<int32_t> pattern{0};
    std::atomic<bool> autoExposure{false};
    std::atomic<bool> autoGain{false};
    std::atomic<bool> autoWhiteBalance{false};
    std::atomic<bool> timeMark{false};
    std::atomic<int32_t> startX{0};
    std::atomic<int32_t> startY{0};
    std::atomic<int32_t> outputImgType{0};
    std::atomic<int32_t> autoGainMax{50};
    std::atomic<int32_t> autoExpMaxSec{30};
    std::atomic<int32_t> destBrightness{100};
    std::atomic<bool> usb3Host{false};
    std::atomic<int32_t> expStatus{kExpIdle};
    std::atomic<float> sensorTemp{0.0f};
    std::atomic<int32_t> overClockPercent{0};
    std::atomic<bool> monoBin{false};
    bool debugPrint = false;
    int8_t libusbLogLevel = 0;
    std::atomic<int32_t> droppedFrames{0};
    int32_t bandwidthUsb3 = 0;
    std::atomic<int32_t> fpgaReg0Base{33};
    // Whether AutoFPS was on when the capture routine last looked.
    std::atomic<bool> lastAutoFPS{false};

    // The model's description, as copied from its row.
    const char* longName;
    const char* shortName;
    uint16_t productId;
    uint16_t vendorId;
    double pixelSizeUm;
    int32_t bayerPattern;
    std::array<uint8_t, 16> supportedBins;
    ZlkCapabilities capabilities;
    ZlkControlLimits limits;
    float electronsPerADU;
    bool usb3Camera;
    bool binSums;
    bool autoSamplesLowByte;
    std::array<int32_t, 4> modelValues;
    // How the model's frames are transferred and turned into images. The capture
    // routine's frame size (usb3FrameBytes) and the frame output both follow its
    // transfer factor, so they agree on every bin.
    const Usb3OutputTraits outputTraits;

    // Gamma tables (SetGamma), guarded by lutMutex while built or applied.
    std::mutex lutMutex;
    std::array<uint8_t, 256> lut8{};
    std::unique_ptr<uint16_t[]> lut16;

    // Work buffers and the frame queue (AllocBuffers): maxWidth x maxHeight x 2
    // bytes each. procBuf belongs to GetImage; auxBuf holds the frame the
    // automatic-exposure thread works on.
    std::shared_ptr<uint8_t[]> procBuf;
    std::unique_ptr<uint8_t[]> auxBuf;
    std::unique_ptr<CFrameQueue> frameQueue;

    std::array<int32_t, 64> controlList{};
    int32_t controlCount = 0;
    // Last exposure given to SetControlValue and its auto flag, kept only when the
    // model took it.
    uint64_t lastExpSet = ~uint64_t{0};
    bool lastExpAuto = false;

    std::atomic<WorkingFunc> workingFunc{nullptr};
    CImageProc imageProc;

    float thermistorTemp = 0.0f;
    int32_t tempMax = 113;
    int32_t tempMin = -50;
    std::atomic<int32_t> autoThresholdUs{kAutoThresholdUs};
    std::atomic<bool> autoThreadRunning{false};
    // The automatic-exposure thread's pause between two steps; a capture routine
    // sets it before it starts the thread.
    std::atomic<int32_t> autoPassMs{100};
    // The thread's white-balance step runs on every this many passes that had a
    // frame; a capture routine sets it with the pause.
    std::atomic<int32_t> autoWbEveryPasses{4};
    // Which passes step. 0, the common rule: both steps while the frame time the
    // thread started with and the exposure are below autoThresholdUs. Otherwise
    // the rule of a model that runs its automatic thread its own way: outside
    // long-exposure mode, exposure and gain while the exposure is below this,
    // whatever the frame time, and the white balance with them or, where
    // autoOwnWbAlways, on every pass. A capture routine sets both with the pause.
    std::atomic<uint64_t> autoOwnBelowUs{0};
    std::atomic<bool> autoOwnWbAlways{false};

    // The cooler (CameraCool.h): the power in percent, the target in degrees
    // Celsius and whether the controller steers the power.
    std::atomic<float> coolPowerPercent{0.0f};
    std::atomic<int32_t> targetTemp{0};
    std::atomic<bool> coolerOn{false};
    // Settings without a control of their own here. A model's capture thread may
    // freeze the black level while StopCapture saves the settings: atomics.
    std::atomic<bool> autoBlackLevel{false};
    std::atomic<int8_t> phaseOO{0};
    std::atomic<int8_t> phaseEE{0};
    std::atomic<int8_t> phaseOE{0};
    std::atomic<int8_t> phaseEO{0};

    // Dark frames and hot pixels. Lock order: darkRoiMutex before darkFullMutex;
    // the list mutexes are taken alone or last.
    static constexpr uint64_t kDarkAutoExposureUs = 500000;
    std::atomic<bool> hpcEnabled{false};
    std::atomic<bool> cutDark{false};
    // The dark file's path, NUL-terminated.
    std::array<char, 256> bmpPath{};
    std::mutex deadListMutex;
    std::mutex hpcListMutex;
    std::mutex darkFullMutex;
    std::mutex darkRoiMutex;
    // Sensor size; the caller's thread only.
    std::vector<uint8_t> hotMapFull;
    // Under hpcListMutex: the map of the region, its size and its hot pixels.
    std::vector<uint8_t> hotMapRoi;
    int32_t hotMapRoiWidth = 0;
    int32_t hotMapRoiHeight = 0;
    std::vector<uint32_t> hpcList;
    // Under darkFullMutex.
    std::unique_ptr<uint8_t[]> darkFull;
    // Under darkRoiMutex: the mapped dark frame, its size and mean.
    std::unique_ptr<uint8_t[]> darkRoi;
    int32_t darkRoiWidth = 0;
    int32_t darkRoiHeight = 0;
    std::atomic<uint32_t> darkMean{0};
    // Under deadListMutex, with the size of the region it was made for.
    std::vector<uint32_t> deadList;
    int32_t deadListWidth = 0;
    int32_t deadListHeight = 0;
    // Under darkRoiMutex (with darkFullMutex).
    std::atomic<bool> darkCaptureArmed{false};
    int32_t darkFramesNeeded = 1;
    int32_t darkFramesTaken = 0;
    // Per bin factor 0..4, eight (dx, dy) offsets of the Bayer phases for
    // hardware binning; kNoPhaseOffset counts as 0.
    static constexpr int8_t kNoPhaseOffset = 127;
    using PhaseRow = std::array<std::array<int8_t, 2>, 8>;
    std::array<PhaseRow, 5> binPhaseTable = [] {
        std::array<PhaseRow, 5> table{};
        for (PhaseRow& row : table) {
            for (auto& pair : row) {
                pair = {kNoPhaseOffset, kNoPhaseOffset};
            }
        }
        return table;
    }();

    // The control lock: a model's setters hold it around their register writes,
    // so that the groups bracketed by the sensor's and the FPGA's hold registers
    // never interleave between the caller's thread, the automatic-exposure thread
    // and the capture thread (which lowers the bandwidth). Recursive: a setter
    // may call others. Held only across register writes, never across a pause
    // longer than a request, a thread's stop or a join.
    using ControlLock = std::unique_lock<std::recursive_mutex>;
    [[nodiscard]] ControlLock LockControls() { return ControlLock(controlMutex_); }
    // The control lock when no other thread holds it, else a lock that owns
    // nothing (tests look whether a pause is taken under it).
    [[nodiscard]] ControlLock TryLockControls() {
        return ControlLock(controlMutex_, std::try_to_lock);
    }

  protected:
    // What a base class adds to its models' InitCamera: a model calls it once its
    // sensor is programmed. Nothing here; the cooled base starts its cooler.
    virtual void InitCameraHook() {}
    // What a model adds to every pass of the automatic-exposure thread, after its
    // steps (a model that only stores settings while capturing applies them here).
    // Nothing here.
    virtual void AutoThreadPass() {}
    // For a model's InitCamera: false when not connected or while capturing;
    // otherwise allocates the buffers and starts the queue (once per camera).
    bool PrepareInit();
    // For a model's InitCamera, after the sensor is programmed: gamma, white
    // balance, brightness, gain and exposure through the virtual operations.
    void ApplyControls();
    // Sizes of the frame the automatic steps see (before binning and conversion).
    void RawGeometry(int32_t* w, int32_t* h);
    // Takes the next frame from the queue into procBuf (false when none comes
    // within waitMs), puts back the pixels under the marker words (from rows
    // inside the frame only), applies dark subtraction, gamma and pixel repair,
    // bins what the sensor did not, flips and writes the output type into `out`:
    // width x height bytes (x 3 for RGB24, x 2 for packed luma and chroma), or
    // `length` bytes for the copied types, as the model's outputTraits say.
    // Callers on several threads take turns: one frame is processed at a time.
    bool OutputFrame(uint8_t* out, int32_t length, int32_t waitMs);
    // The same for the USB 2 models, whose frames carry a head marker only: a
    // frame whose head is wrong is passed over, and at short video exposures one
    // is delivered only once the frame after it has come with a good head too
    // (Usb2OutputTraits.h).
    bool OutputUsb2Frame(uint8_t* out, int32_t length, int32_t waitMs,
                         const Usb2OutputTraits& traits);
    // Bytes of a frame buffer: maxWidth x maxHeight x 2.
    size_t BufferBytes() const;

    // The format of a frame output, taken at once under the control lock.
    struct FrameFormat {
        int32_t width;
        int32_t height;
        int32_t bin;
        bool hardwareBin;
        bool sensorBins;  // IsHardwareBin
        bool output16Bit;
        int32_t outputType;
        bool rawOutput;
    };
    FrameFormat TakeFrameFormat();
    // Whether `length` bytes hold the output image of `format`; a frame output
    // writes nothing, and takes no frame, when they do not.
    static bool FitsOutput(const FrameFormat& format, int32_t length);
    // Starts a thread of the model's own through the camera's thread launcher
    // (SetThreadLauncher); throws std::system_error when it cannot. The caller
    // owns and joins it.
    std::thread LaunchThread(std::function<void()> body) { return launcher_(std::move(body)); }

  private:
    // The passes every frame output shares, on procBuf, into `out`; under
    // outputMutex_.
    void RenderFrame(const FramePasses& passes, uint8_t* out, int32_t length);
    void AllocBuffers();
    void StopCaptureLocked();
    void JoinCapture();
    uint32_t NextRandom();
    // Keeps loaded settings within their controls' ranges.
    void ClampLoadedSettings();
    void SetGainExpFunc(std::stop_token stop);
    bool SleepWhileCapturing(int32_t ms, std::stop_token stop);
    float ThermistorLookup(double kiloOhm);

    // Held by OutputFrame for a whole frame: procBuf has one user at a time.
    std::mutex outputMutex_;
    std::recursive_mutex controlMutex_;
    // Set while Reconfigure stops and restarts a snap.
    std::atomic<bool> restartingSnap_{false};
    ThreadLauncher launcher_;
    RandomSource randomSource_;
    std::minstd_rand random_;
    std::mutex timeSourceMutex_;
    LocalTimeSource timeSource_{SystemLocalTime};

    // Guards the capture thread object and starting and stopping it.
    std::mutex captureMutex_;
    std::thread captureThread_;
    // Stops the pauses of the running capture; replaced for every capture.
    std::stop_source captureStop_;
    // Guards the automatic-exposure thread object.
    std::mutex autoMutex_;
    std::thread autoThread_;
    // Wakes the automatic-exposure thread from its sleep when it is stopped.
    std::stop_source autoStop_;
    // 0 nothing wanted, 1 the automatic-exposure thread waits for a frame, 2 a
    // copy in auxBuf waits for it.
    enum : int32_t { kAutoFrameIdle = 0, kAutoFrameWanted = 1, kAutoFrameReady = 2 };
    std::atomic<int32_t> autoFrameState_{kAutoFrameIdle};
    // One automatic step at a time (the capture and automatic-exposure threads may
    // both run one while the exposure crosses the threshold).
    std::mutex autoStepMutex_;
};

// Destroys a camera after stopping its threads, while the model part still
// exists.
struct CameraDeleter {
    void operator()(CCameraBase* camera) const {
        camera->StopThreads();
        std::default_delete<CCameraBase>()(camera);
    }
};
using CameraPtr = std::unique_ptr<CCameraBase, CameraDeleter>;

template <class Model, class... Args>
std::unique_ptr<Model, CameraDeleter> MakeCamera(Args&&... args) {
    return std::unique_ptr<Model, CameraDeleter>(
        std::make_unique<Model>(std::forward<Args>(args)...).release());
}
