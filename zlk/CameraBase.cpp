/*
 * Runs a camera's life cycle. Construction copies the model's fixed data, and OpenCamera opens the
 * USB device and records host speed and firmware version. PrepareInit allocates the frame buffers
 * and frame queue, and StartCapture runs the model's working function on its own thread until
 * StopCapture. captureMutex_ serialises starting and stopping capture, and Reconfigure wraps a
 * change in a stop and a restart. closeCam and StopThreads bring things down in order: capture,
 * then the auto thread, then the queue. Device requests such as guide pulses, long exposure and
 * frame size go through fx3.
 */
#include "zlk/CameraBase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <system_error>

#include "support/Clock.h"
#include "usb/UsbBackend.h"
#include "zlk/DebugPrint.h"
#include "zlk/OpenUsbDevice.h"
#include "zlk/VendorRequests.h"

namespace {

// At this gamma the curves are the identity. Higher values give an exponent below 1, which
// brightens, and lower values give one above 1.
constexpr int32_t kLinearGamma = 50;

// Zero and negative durations return at once.
void sleepMs(int64_t ms) {
    if (ms > 0) {
        currentClock()->sleepFor(std::chrono::milliseconds(ms));
    }
}

// The default launcher, restored whenever an empty one is set.
std::thread launchThread(std::function<void()> body) {
    return std::thread(std::move(body));
}

}  // namespace

CCameraBase::CCameraBase(const ZlkModelInfo& model)
    : CCameraBase(model, usb3CommonOutput(model.capabilities.colour)) {}

CCameraBase::CCameraBase(const ZlkModelInfo& model, const Usb3OutputTraits& output)
    : maxWidth(model.maxWidth),
      maxHeight(model.maxHeight),
      longName(model.longName ? model.longName : ""),
      shortName(model.shortName ? model.shortName : ""),
      productId(model.productId),
      vendorId(model.vendorId),
      pixelSizeUm(model.pixelSizeUm),
      bayerPattern(model.bayerPattern),
      supportedBins(model.supportedBins),
      capabilities(model.capabilities),
      limits(model.limits),
      electronsPerADU(model.electronsPerADU),
      usb3Camera(model.usb3Camera),
      binSums(model.binSums),
      autoSamplesLowByte(model.autoSamplesLowByte),
      modelValues(model.modelValues),
      outputTraits(output),
      launcher_(launchThread) {
    // A model that lists no bins gets bin 1 in the first slot, so that entry is never 0.
    if (supportedBins[0] == 0) {
        supportedBins[0] = 1;
    }
}

CCameraBase::~CCameraBase() {
    DebugPrintf("~CCameraBase", "~CCameraBase\n");
    StopThreads();
}

// Capture stops first, under captureMutex_. stopAutoControlThr returns early once its flag is
// already clear, so the second join collects an auto thread that ended on its own. The queue's
// thread stops last.
void CCameraBase::StopThreads() {
    {
        std::lock_guard lock(captureMutex_);
        StopCaptureLocked();
        JoinCapture();
    }
    stopAutoControlThr();
    {
        std::lock_guard lock(autoMutex_);
        if (autoThread_.joinable()) {
            currentClock()->join(autoThread_);
        }
    }
    if (frameQueue) {
        frameQueue->StopInstBufThr();
    }
}

void CCameraBase::SetThreadLauncher(ThreadLauncher launcher) {
    launcher_ = launcher ? std::move(launcher) : ThreadLauncher(launchThread);
}

void CCameraBase::SetRandomSource(RandomSource source) {
    randomSource_ = std::move(source);
}

// Two bytes per pixel at the full sensor size, with negative dimensions taken as 0. For example,
// 1920 x 1080 gives 4,147,200 bytes.
size_t CCameraBase::BufferBytes() const {
    return static_cast<size_t>(std::max(maxWidth, 0)) *
           static_cast<size_t>(std::max(maxHeight, 0)) * 2;
}

// The first call allocates everything and starts the queue's thread. Later calls only reopen the
// queue's readers. The hot-pixel map is refilled with zeros only when the pixel count changed,
// otherwise its contents are kept.
void CCameraBase::AllocBuffers() {
    imageProc.SetBayerPattern(bayerPattern);
    const size_t pixels = BufferBytes() / 2;
    if (hotMapFull.size() != pixels) {
        hotMapFull.assign(pixels, 0);
    }
    if (frameQueue) {
        frameQueue->OpenReaders();
        return;
    }
    const size_t bytes = BufferBytes();
    {
        std::lock_guard lock(lutMutex);
        // One entry per 16-bit value. It is allocated under lutMutex because SetGamma fills it
        // under the same lock.
        lut16 = std::make_unique<uint16_t[]>(65536);
    }
    // The for_overwrite forms leave the buffers uninitialised.
    procBuf = std::make_shared_for_overwrite<uint8_t[]>(bytes);
    auxBuf = std::make_unique_for_overwrite<uint8_t[]>(bytes);
    frameQueue = std::make_unique<CFrameQueue>(static_cast<int64_t>(bytes));
    frameQueue->StartInstBufThr(launcher_);
}

bool CCameraBase::PrepareInit() {
    if (!fx3.connected) {
        return false;
    }
    // Initialisation is refused while capture runs, so AllocBuffers never runs under a live
    // capture thread.
    if (captureRunning) {
        DebugPrintf("InitCamera", "refused while capturing\n");
        return false;
    }
    AllocBuffers();
    return true;
}

// Replays the stored settings through their setters, for example after initialisation.
void CCameraBase::ApplyControls() {
    SetGamma(gamma);
    SetWB(wbRed, wbBlue, autoWhiteBalance);
    SetBrightness(brightness);
    SetGain(gain, autoGain);
    SetExp(exposureUs, autoExposure);
}

int32_t CCameraBase::GetGain(bool* autoValue) {
    if (autoValue) {
        *autoValue = autoGain;
    }
    return gain;
}

// Returns false until AllocBuffers has created lut16. Values are clamped to 1..100. For example, g
// 75 gives exponent 0.75, so input 16384 maps to 0.25^0.75 x 65535, about 23170.
bool CCameraBase::SetGamma(int32_t value) {
    std::lock_guard lock(lutMutex);
    if (!lut16) {
        return false;
    }
    const int32_t g = std::clamp(value, 1, 100);
    gamma = g;
    if (g == kLinearGamma) {
        // The curve below is the identity here only up to float rounding.
        for (int32_t i = 0; i < 65536; ++i) {
            lut16[i] = static_cast<uint16_t>(i);
        }
        for (int32_t j = 0; j < 256; ++j) {
            lut8[j] = static_cast<uint8_t>(j);
        }
        return true;
    }
    const float exponent = g > kLinearGamma ? static_cast<float>(150 - g) / 100.0f
                                            : static_cast<float>(200 - 2 * g) / 100.0f;
    for (int32_t i = 0; i < 65536; ++i) {
        const float mapped = std::pow(static_cast<float>(i) / 65535.0f, exponent) * 65535.0f;
        // The min keeps float rounding at the top of the range from passing 65535.
        lut16[i] = static_cast<uint16_t>(std::min(65535, static_cast<int32_t>(mapped)));
    }
    for (int32_t j = 0; j < 256; ++j) {
        const double mapped =
            static_cast<double>(std::pow(static_cast<float>(j) / 255.0f, exponent)) * 255.0;
        lut8[j] = static_cast<uint8_t>(std::min(255, static_cast<int32_t>(mapped)));
    }
    return true;
}

bool CCameraBase::OpenCamera(int32_t instance) {
    if (fx3.connected) {
        return true;
    }
    if (!OpenHandle(instance)) {
        return false;
    }
    usb3Host = fx3.IsUSB3Host();
    // Host speed picks the FPGA register 0 base. Only a USB3 host also replaces bandwidthPercent,
    // and a USB2 host keeps its current value.
    if (usb3Host) {
        DebugPrintf("OpenCamera", "***********USB3.0 Host*********** \n");
        bandwidthPercent = bandwidthUsb3;
        fpgaReg0Base = 33;
    } else {
        DebugPrintf("OpenCamera", "***********USB2.0 Host***********\n");
        fpgaReg0Base = 97;
    }
    uint8_t version = 0;
    // version starts at 0 and is stored as fwVersion whatever the call returns.
    fx3.GetFirmwareVer(&version);
    fx3.fwVersion = version;
    return fx3.connected;
}

// Opens by port path when usbPath is set. Otherwise it opens by instance, which must be 1..255.
// Without a backend, or with instance 0 and no path, no handle is made and the open fails.
bool CCameraBase::OpenHandle(int32_t instance) {
    if (fx3.connected) {
        return true;
    }
    instanceIndex = instance;
    if (productId == 0 || vendorId == 0) {
        DebugPrintf("OpenCamera", "PID or PID is not assigned\n");
        return false;
    }
    const std::shared_ptr<UsbBackend> backend = usbBackend();
    std::unique_ptr<UsbDeviceHandle> handle;
    // A camera that knows its port opens (and reconnects) only there: counting
    // devices of its kind picks another camera once one before it has gone.
    const std::string path(usbPath.data());
    if (backend && !path.empty()) {
        backend->setLogLevel(libusbLogLevel);
        handle = OpenUSBDeviceAtPath(*backend, vendorId, productId, path);
    } else if (backend && instance > 0 && instance <= 255) {
        backend->setLogLevel(libusbLogLevel);
        handle =
            OpenUSBDeviceByIndex(*backend, vendorId, productId, static_cast<uint8_t>(instance));
    }
    // Configuration 1 and interface 0 must both succeed. On failure the handle is dropped and
    // nothing is attached.
    if (!handle || handle->setConfiguration(1) != UsbStatus::ok ||
        handle->claimInterface(0) != UsbStatus::ok) {
        DebugPrintf("OpenCamera", "open camera fail\n");
        return false;
    }
    // fx3 takes ownership of the handle from here.
    fx3.Attach(std::move(handle));
    DebugPrintf("OpenCamera", "open camera success\n");
    return true;
}

void CCameraBase::JoinCapture() {
    if (captureThread_.joinable()) {
        currentClock()->join(captureThread_);
    }
}

// Starting again while running is a no-op that reports success. workingFunc is copied before
// launch, so the thread uses the function seen here.
bool CCameraBase::StartCapture(bool snap) {
    std::lock_guard lock(captureMutex_);
    if (!fx3.connected) {
        return false;
    }
    if (captureRunning) {
        return true;
    }
    const WorkingFunc func = workingFunc;
    if (!func) {
        DebugPrintf("StartCapture", "function pointer is not assigned\n");
        return false;
    }
    // A snap thread clears captureRunning itself and may still be on its way out.
    JoinCapture();
    captureStop_ = std::stop_source();
    expStatus = kExpWorking;
    snapMode = snap;
    DebugPrintf("StartCapture", "start capture create thread\n");
    // Set before the launch, so the thread finds capture running from its first check. A failed
    // launch undoes this and marks the exposure failed.
    captureRunning = true;
    try {
        captureThread_ = launcher_([this, func] { func(this); });
    } catch (const std::system_error&) {
        DebugPrintf("StartCapture", "capture thread not started\n");
        captureRunning = false;
        expStatus = kExpFailed;
        return false;
    }
    return true;
}

// The caller holds captureMutex_. Settings are saved only in continuous mode. The flag is cleared
// and the stop requested before joining, so the thread can see it must end, and stopRequested
// stays raised through the join.
void CCameraBase::StopCaptureLocked() {
    if (!captureRunning) {
        return;
    }
    stopRequested = true;
    if (!snapMode) {
        SaveSetting();
    }
    DebugPrintf("StopCapture", "stop capture\n");
    captureRunning = false;
    captureStop_.request_stop();
    DebugPrintf("StopCapture", ">> wait Working thread exit\n");
    JoinCapture();
    stopRequested = false;
    DebugPrintf("StopCapture", "<< wait Working thread exit\n");
}

// When capture is not running, a finished snap thread is still joined. When capture is running but
// the device is disconnected, this returns false and leaves capture running.
bool CCameraBase::StopCapture() {
    std::lock_guard lock(captureMutex_);
    if (!captureRunning) {
        JoinCapture();
        return true;
    }
    if (!fx3.connected) {
        return false;
    }
    StopCaptureLocked();
    return true;
}

bool CCameraBase::Reconfigure(const std::function<void()>& apply) {
    bool wasRunning = false;
    bool wasSnap = false;
    bool unreadSnap = false;
    {
        std::lock_guard lock(captureMutex_);
        wasRunning = captureRunning;
        wasSnap = snapMode;
        // A snap that ended just before the change left a frame of the old
        // geometry, which would be read as one of the new: it is taken again.
        unreadSnap = !wasRunning && wasSnap && expStatus == kExpSuccess;
    }
    // Example: a running continuous capture is stopped, the change is applied, and
    // StartCapture(false) follows. With nothing running and no unread snap, apply alone runs and
    // the result is true. apply runs without captureMutex_ held.
    const bool restart = wasRunning || unreadSnap;
    restartingSnap_ = restart && wasSnap;
    if (wasRunning) {
        StopCapture();
    }
    apply();
    const bool started = !restart || StartCapture(wasSnap);
    if (!started && unreadSnap) {
        // The old frame no longer fits the camera's geometry.
        expStatus = kExpFailed;
    }
    restartingSnap_ = false;
    return started;
}

// Reads only after a successful exposure. The status returns to idle either way, so each exposure
// allows one read.
bool CCameraBase::GetDataAfterExp(uint8_t* buffer, int32_t length) {
    bool ok = false;
    if (expStatus == kExpSuccess) {
        ok = GetImage(buffer, length, kSnapReadTimeoutMs);
    }
    expStatus = kExpIdle;
    return ok;
}

void CCameraBase::closeCam() {
    // A reader waiting for a frame, however long it meant to, gets none now.
    if (frameQueue) {
        frameQueue->CloseReaders();
    }
    std::lock_guard lock(captureMutex_);
    if (!fx3.connected) {
        // A capture routine whose reconnection failed may still be looping.
        StopCaptureLocked();
        JoinCapture();
        stopAutoControlThr();
        return;
    }
    // StopCaptureLocked skips SaveSetting in snap mode, so snap settings are saved here before it.
    if (snapMode) {
        SaveSetting();
    }
    StopCaptureLocked();
    JoinCapture();
    stopAutoControlThr();
    // A guide pulse under way would leave its line on for good (its own "off"
    // finds the device closed): on a camera with a guide port every line goes
    // off before the device closes, and no request gets in between. A camera
    // without one is asked nothing.
    using Command = CCameraFX3::Command;
    constexpr Command kAllLinesOff[] = {{zlk_request::kGuideOff, 0},
                                        {zlk_request::kGuideOff, 1},
                                        {zlk_request::kGuideOff, 2},
                                        {zlk_request::kGuideOff, 3}};
    fx3.CloseAfter(capabilities.st4 ? std::span<const Command>(kAllLinesOff)
                                    : std::span<const Command>());
    DebugPrintf("closeCam", "camera closed\n");
}

void CCameraBase::DropHandle() {
    // Under the transfer lock: another thread's control request either finishes
    // first or finds the camera closed.
    fx3.CloseAfter({});
}

// Requires an fx3 handle object. A connected device is dropped twice with a 100 ms pause between.
// A failed reopen is retried once after one second.
bool CCameraBase::ReConnectCamera() {
    DebugPrintf("ReConnectCamera", "reconnect camera\n");
    if (!fx3.handle) {
        return false;
    }
    if (fx3.connected) {
        DropHandle();
        sleepMs(100);
    }
    DropHandle();
    DebugPrintf("ReConnectCamera", "camera closed\n");
    sleepMs(50);
    bool opened = OpenCamera(instanceIndex);
    if (!opened) {
        sleepMs(1000);
        opened = OpenCamera(instanceIndex);
    }
    return opened;
}

bool CCameraBase::pulseGuideOn(int32_t direction) {
    DebugPrintf("pulseGuideOn", "PulseGuide Direction On:%d", direction);
    // Directions outside 0..3 are ignored and count as success, without any request.
    if (direction < 0 || direction > 3) {
        return true;
    }
    return fx3.VendorRequest(zlk_request::kGuideOn, static_cast<uint16_t>(direction), 0, false,
                             nullptr, 0);
}

bool CCameraBase::pulseGuideOff(int32_t direction) {
    DebugPrintf("pulseGuideOff", "PulseGuide Direction Off:%d", direction);
    if (direction < 0 || direction > 3) {
        return true;
    }
    return fx3.VendorRequest(zlk_request::kGuideOff, static_cast<uint16_t>(direction), 0, false,
                             nullptr, 0);
}

// Blocks the caller for ms. Zero or a negative value switches the line off right after switching
// it on.
bool CCameraBase::pulseGuide(int32_t direction, int32_t ms) {
    DebugPrintf("pulseGuide", "PulseGuide Direction:%d time:%d\n", direction, ms);
    if (direction < 0 || direction > 3) {
        return true;
    }
    const auto value = static_cast<uint16_t>(direction);
    const bool on = fx3.VendorRequest(zlk_request::kGuideOn, value, 0, false, nullptr, 0);
    sleepMs(ms);
    // The line goes off even when switching it on seemed to fail.
    const bool off = fx3.VendorRequest(zlk_request::kGuideOff, value, 0, false, nullptr, 0);
    return on && off;
}

// Long exposure is started and stopped with single commands, without data.
bool CCameraBase::StartLongExp() {
    return fx3.SendCMD(zlk_request::kLongExposureStart);
}

bool CCameraBase::StopLongExp() {
    return fx3.SendCMD(zlk_request::kLongExposureStop);
}

// Rounds up to 48 KiB blocks and sends the count split into a high half (value) and a low half
// (index). For example, 4,147,200 bytes gives 85 blocks, sent as value 0 and index 85, and zero or
// negative sizes send 0.
bool CCameraBase::SendFrameSize(int64_t bytes) {
    constexpr int64_t kBlockBytes = 49152;
    const int64_t blocks = bytes <= 0 ? 0 : (bytes + kBlockBytes - 1) / kBlockBytes;
    return fx3.VendorRequest(zlk_request::kFrameSize, static_cast<uint16_t>(blocks >> 16),
                             static_cast<uint16_t>(blocks & 0xFFFF), false, nullptr, 0);
}
