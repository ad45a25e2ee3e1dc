/*
 * Implements the capture hooks of a USB 2 camera and the automatic exposure, gain and white
 * balance it runs on captured frames. kZlk035Capture pairs the traits of a run with hooks that
 * send the controller's start and stop commands, derive frame time and read timeouts from the row
 * length in clocks, time long exposures on the host and restart the sensor after stalls or bad
 * frames. AutoStep is the per-frame hook. Under kInThreadFromUs it copies a frame now and then
 * into autoOnceFrame_ and hands it to one one-shot thread, guarded by autoOnceMutex_ and
 * autoOnceRunning_. That thread must be joined (stopStream, StopThreads, the destructor) before
 * the run or the camera goes.
 */
#include "zlk/models/Zlk035Camera.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "support/Clock.h"
#include "zlk/CaptureRun.h"
#include "zlk/DebugPrint.h"

namespace zlk035run {

constexpr uint8_t kImageEndpoint = 0x82;
constexpr uint8_t kStartStream = 0xA9;
constexpr uint8_t kStopStream = 0xAA;
constexpr uint16_t kExposure = 0x0B;
constexpr uint16_t kRestart = 0x0C;
constexpr uint16_t kReadMode = 7;
constexpr uint16_t kReadModeRecovered = 0x188;
constexpr uint16_t kLongExposureLines = 0x6000;
constexpr int32_t kShortRowClocks = 660;
constexpr int32_t kFrameExtraRows = 45;
constexpr int64_t kLongSettleMs = 100;
constexpr int64_t kLongReadTimeoutMs = 3000;
// Exposures under 1001000 us are slept in one piece; longer ones in 500 ms steps, exposure /
// 500000 of them.
constexpr uint64_t kLongStepsFromUs = 1001000;
constexpr uint64_t kLongStepUs = 500000;
constexpr int64_t kLongStepMs = 500;
// The long-exposure mode is left only when the exposure's line count is at most 0x7FFE and the
// exposure at most 9999999 us.
constexpr uint64_t kLongModeLinesMax = 0x7FFE;
constexpr uint64_t kLongModeLeaveMaxUs = 9999999;
constexpr int32_t kWbBlocks = 16;

// static_cast does no check: these hooks take for granted that the camera is a Zlk035Camera.
Zlk035Camera& asZlk035(CCameraBase& camera) {
    return static_cast<Zlk035Camera&>(camera);
}
const Zlk035Camera& asZlk035(const CCameraBase& camera) {
    return static_cast<const Zlk035Camera&>(camera);
}

void prepareStream(CCameraBase&) {}

// The run's owner set captureRunning before the thread started and clears it to
// stop the run: the run never sets it again.
void startStream(CCameraBase& camera) {
    // Any long exposure still held is ended before the start command.
    camera.StopLongExp();
    camera.fx3.SendCMD(kStartStream);
}

// The run's last step: the stream stops and the one-shot step ends first.
void stopStream(CCameraBase& camera) {
    camera.fx3.SendCMD(kStopStream);
    // Joined after the stop command so that no one-shot auto step outlives the run.
    asZlk035(camera).JoinAutoOnce();
}

int32_t frameTimeUs(const CCameraBase& camera) {
    return asZlk035(camera).FrameTimeUs();
}

// The longer of exposure and frame time in ms, plus 1000: exposure 200000 us and frame time 16056
// us give 1200 ms. AutoStep subtracts the 1000 again to recover the time a frame stands for.
int64_t readTimeoutMs(const CCameraBase& camera, int32_t frameTime, size_t) {
    const uint64_t exposure = camera.exposureUs;
    const uint64_t longer =
        std::max<uint64_t>(exposure, static_cast<uint64_t>(std::max(frameTime, 0)));
    return static_cast<int64_t>(longer / 1000) + 1000;
}

// The sensor holds its exposure while the controller's long-exposure line is
// on; the host times it, reads the frame and leaves the mode once the exposure
// fits the register again.
UsbTransfer longExposure(CCameraBase& camera, const Usb2CaptureHooks&, std::span<uint8_t> frame,
                         int64_t* timeoutMs) {
    const char* tag = kCaptureLogTag;
    const uint64_t exposure = camera.exposureUs;
    const int32_t gainBefore = camera.gain;
    DebugPrintf(tag, "Begin long exp %d\n", static_cast<int32_t>(exposure / 1000));
    {
        auto lock = camera.LockControls();
        // The exposure register is set to the long-exposure line count under the controls lock,
        // then allowed 100 ms to settle.
        camera.fx3.WriteCameraRegister(kExposure, kLongExposureLines);
    }
    captureSleepMs(camera, kLongSettleMs);
    camera.StartLongExp();
    if (exposure < kLongStepsFromUs) {
        captureSleepMs(camera, static_cast<int64_t>(exposure / 1000));
    } else {
        captureWaitSteps(camera, exposure, static_cast<int64_t>(exposure / kLongStepUs),
                         kLongStepMs);
    }
    camera.StopLongExp();
    captureSleepMs(camera, kLongSettleMs);
    const UsbTransfer got = captureReadFrame(camera, kImageEndpoint, frame, kLongReadTimeoutMs);
    // A timeout still returns the transfer; only other failures are logged.
    if (got.status != UsbStatus::ok && got.status != UsbStatus::timeout) {
        DebugPrintf(tag, "transfer error:%d\n", static_cast<int32_t>(got.status));
    }
    DebugPrintf(tag, "Long exp:Get one Frame %d\n",
                static_cast<int32_t>(camera.exposureUs.load() / 1000));
    // A gain changed while the exposure ran is written again now.
    if (camera.gain != gainBefore) {
        camera.SetGain(camera.gain, camera.autoGain);
    }
    const uint64_t now = camera.exposureUs;
    const auto rowClocks =
        static_cast<uint64_t>(std::max<int64_t>(asZlk035(camera).RowClocks(), 1));
    // cmosClock 24 and 500000 us give (12000000 - 4) / 734 = 16348 lines, within 0x7FFE, so the
    // mode is left and the register takes that count.
    const uint64_t lines = (static_cast<uint64_t>(camera.cmosClock) * now - 4) / rowClocks;
    if (lines <= kLongModeLinesMax && now <= kLongModeLeaveMaxUs) {
        DebugPrintf(tag, "-----Exit long exp mode\n");
        auto lock = camera.LockControls();
        camera.fx3.WriteCameraRegister(kRestart, 1);
        camera.fx3.WriteCameraRegister(kExposure, static_cast<uint16_t>(lines));
        camera.longExpMode = false;
    }
    *timeoutMs = kLongReadTimeoutMs;
    return got;
}

// A stalled stream ends any long exposure, restarts the sensor and sets its read mode register to
// kReadModeRecovered.
void resetStream(CCameraBase& camera) {
    camera.StopLongExp();
    auto lock = camera.LockControls();
    camera.fx3.WriteCameraRegister(kRestart, 1);
    camera.fx3.WriteCameraRegister(kReadMode, kReadModeRecovered);
}

void badHeadReset(CCameraBase& camera) {
    auto lock = camera.LockControls();
    camera.fx3.WriteCameraRegister(kRestart, 1);
}

void autoStep(CCameraBase& camera, const Usb2CaptureTraits&, const Usb2GoodFrame& frame) {
    asZlk035(camera).AutoStep(frame);
}

// Starts from the defaults and replaces nine hooks with this model's.
constexpr Usb2CaptureHooks captureHooks() {
    Usb2CaptureHooks hooks = kUsb2DefaultHooks;
    hooks.prepareStream = prepareStream;
    hooks.startStream = startStream;
    hooks.stopStream = stopStream;
    hooks.frameTimeUs = frameTimeUs;
    hooks.readTimeoutMs = readTimeoutMs;
    hooks.longExposure = longExposure;
    hooks.resetStream = resetStream;
    hooks.badHeadReset = badHeadReset;
    hooks.autoStep = autoStep;
    return hooks;
}

}  // namespace zlk035run

// Frame time is taken at the run's start, drops are only logged, and both the failed-read and the
// bad-frame resets come at 21; the base auto thread is off and the autoStep hook set.
const Usb2CaptureRow kZlk035Capture{
    .traits = {.frameTimeWhen = Usb2FrameTimeWhen::atStart,
               .baseAutoThread = false,
               .discardFirstFrame = false,
               .resetQueueAtEnd = false,
               .sensorBinning = false,
               .failedResetAt = 21,
               .raiseLineAt = 0,
               .dropHandling = Usb2DropHandling::logOnly,
               .badHeadResetAt = 21,
               .badHeadQueue = Usb2BadHeadQueue::never,
               .snapSuccessText = "Long Exp: EXP_SUCCESS\n",
               .snapFailedText = "Long Exp: EXP_FAILED\n",
               .failedResetText = "DropCount more than 10, reset!\n",
               .partialReadText = "get len:0x%x drop:%d\n",
               .badHeadText = "bad frame\n"},
    .hooks = zlk035run::captureHooks(),
};

Zlk035Camera::Zlk035Camera(const ZlkModelInfo& info, const Usb3OutputTraits& output,
                           int32_t blanking)
    : CCameraBase(info, output), blanking_(blanking) {}

Zlk035Camera::~Zlk035Camera() {
    // The one-shot thread captures this, so it is joined before the object goes.
    JoinAutoOnce();
}

void Zlk035Camera::StopThreads() {
    // Base threads stop first, then the one-shot auto step is joined.
    CCameraBase::StopThreads();
    JoinAutoOnce();
}

int64_t Zlk035Camera::RowClocks() const {
    const int64_t columns = int64_t{bin} * width;
    // A row is never shorter than 660 clocks: bin 1, width 320, blanking 94 gives 320 + max(94,
    // 340) = 660; width 640 gives 640 + 94 = 734.
    return columns + std::max<int64_t>(blanking_, zlk035run::kShortRowClocks - columns);
}

int32_t Zlk035Camera::FrameTimeUs() const {
    const int64_t clock = cmosClock;
    if (clock <= 0) {
        return 0;
    }
    const int64_t rows = int64_t{bin} * height + zlk035run::kFrameExtraRows;
    // 734 clocks x (480 + 45 rows) = 385350, plus 4, over clock 24 gives 16056.
    return static_cast<int32_t>((RowClocks() * rows + 4) / clock);
}

void Zlk035Camera::AutoStep(const Usb2GoodFrame& frame) {
    const bool wanted =
        autoExposure || autoGain || (capabilities.colour && autoWhiteBalance.load());
    if (!wanted) {
        return;
    }
    // From kInThreadFromUs on, exposure and gain are worked on this thread for each frame and
    // white balance is skipped.
    if (exposureUs >= kInThreadFromUs) {
        if (autoExposure || autoGain) {
            AutoExpGain(reinterpret_cast<const uint16_t*>(frame.bytes));
        }
        return;
    }
    // frame.timeoutMs - 1000 is what readTimeoutMs added to; a one-shot step starts once counted
    // frames x step reach kOneShotEveryMs.
    const int64_t step = frame.longExposure ? kLongFrameStepMs : frame.timeoutMs - 1000;
    if (++autoFrames_ * step >= kOneShotEveryMs) {
        autoFrames_ = 0;
        StartAutoOnce(frame.bytes, frame.size);
    }
}

bool Zlk035Camera::StartAutoOnce(const uint8_t* frame, size_t bytes) {
    std::lock_guard lock(autoOnceMutex_);
    // Only one one-shot step at a time: a frame arriving while one runs is dropped, and false is
    // returned.
    if (autoOnceRunning_) {
        DebugPrintf(kCaptureLogTag, "auto step still running, skipped\n");
        return false;
    }
    if (autoOnce_.joinable()) {
        // The thread body never takes autoOnceMutex_, so joining a finished thread under the lock
        // cannot wait on it.
        currentClock()->join(autoOnce_);
    }
    // The frame is copied so the capture buffer can be reused while the step runs.
    autoOnceFrame_.assign(frame, frame + bytes);
    autoOnceRunning_ = true;
    try {
        autoOnce_ = LaunchThread([this] {
            AutoExpGainOnce(autoOnceFrame_.data());
            autoOnceRunning_ = false;
        });
    } catch (const std::system_error&) {
        // Thread creation failed: the flag is cleared so later frames can try again.
        autoOnceRunning_ = false;
        return false;
    }
    return true;
}

void Zlk035Camera::JoinAutoOnce() {
    std::lock_guard lock(autoOnceMutex_);
    if (autoOnce_.joinable()) {
        currentClock()->join(autoOnce_);
    }
}

void Zlk035Camera::AutoExpGainOnce(const uint8_t* frame) {
    // The white balance alone leaves exposure and gain as they are.
    if (autoExposure || autoGain) {
        AutoExpGain(reinterpret_cast<const uint16_t*>(frame));
    }
    // White balance needs a colour sensor, the flag on and 8-bit output; the debayer is given the
    // frame at bin x width by bin x height.
    if (!capabilities.colour || !autoWhiteBalance || output16Bit) {
        return;
    }
    const int32_t w = bin * width;
    const int32_t h = bin * height;
    if (w <= 0 || h <= 0) {
        return;
    }
    std::vector<uint8_t> rgb(size_t{3} * static_cast<size_t>(w) * static_cast<size_t>(h));
    imageProc.Debayer(frame, rgb.data(), w, h, CImageProc::kRGB24, false, false);
    // autoWhiteBalance is read again, as another thread can change it while the debayer runs.
    if (autoWhiteBalance) {
        AutoWBRgb(rgb.data());
    }
}

void Zlk035BlockStats(const uint8_t* rgb, int32_t x0, int32_t y0, int32_t cellWidth,
                      int32_t cellHeight, int32_t stride, std::array<int32_t, 3>& mean,
                      std::array<int32_t, 3>& deviation) {
    // An empty cell leaves mean and deviation as they were.
    const int64_t n = int64_t{cellWidth} * cellHeight;
    if (n <= 0) {
        return;
    }
    const auto at = [&](int32_t x, int32_t y) {
        return rgb +
               3 * (static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x));
    };
    std::array<int64_t, 3> sums{};
    for (int32_t y = y0; y < y0 + cellHeight; ++y) {
        for (int32_t x = x0; x < x0 + cellWidth; ++x) {
            const uint8_t* pixel = at(x, y);
            for (size_t k = 0; k < 3; ++k) {
                sums[k] += pixel[k];
            }
        }
    }
    for (size_t k = 0; k < 3; ++k) {
        // The mean is the floor plus one: pixels 10 and 11 give 21 / 2 + 1 = 11.
        mean[k] = static_cast<int32_t>(sums[k] / n + 1);
    }
    std::array<int64_t, 3> spread{};
    for (int32_t y = y0; y < y0 + cellHeight; ++y) {
        for (int32_t x = x0; x < x0 + cellWidth; ++x) {
            const uint8_t* pixel = at(x, y);
            for (size_t k = 0; k < 3; ++k) {
                spread[k] += std::abs(int32_t{pixel[k]} - mean[k]);
            }
        }
    }
    for (size_t k = 0; k < 3; ++k) {
        // The mean absolute deviation from that mean: 10 and 11 give (1 + 0) / 2 = 0.
        deviation[k] = static_cast<int32_t>(spread[k] / n);
    }
}

void Zlk035Camera::AutoWBRgb(const uint8_t* rgb) {
    const int32_t w = bin * width;
    const int32_t h = bin * height;
    // Blocks of at least one pixel each.
    if (!rgb || w < zlk035run::kWbBlocks || h < zlk035run::kWbBlocks) {
        return;
    }
    constexpr size_t kCount = size_t{zlk035run::kWbBlocks} * zlk035run::kWbBlocks;
    std::array<std::array<int32_t, 3>, kCount> means{};
    std::array<std::array<int32_t, 3>, kCount> spreads{};
    std::array<int64_t, 3> spreadSum{};
    for (int32_t i = 0; i < zlk035run::kWbBlocks; ++i) {
        for (int32_t j = 0; j < zlk035run::kWbBlocks; ++j) {
            const size_t block = static_cast<size_t>(i * zlk035run::kWbBlocks + j);
            // Block (i, j) starts at j x w / 16, i x h / 16 and is w / 16 by h / 16; rows are w
            // pixels long.
            Zlk035BlockStats(rgb, j * w / zlk035run::kWbBlocks, i * h / zlk035run::kWbBlocks,
                             w / zlk035run::kWbBlocks, h / zlk035run::kWbBlocks, w, means[block],
                             spreads[block]);
            for (size_t k = 0; k < 3; ++k) {
                if (spreads[block][k] < 0) {
                    DebugPrintf("AutoWB", "err0\n");
                }
                spreadSum[k] += spreads[block][k];
            }
        }
    }
    std::array<float, 3> weighted{};
    std::array<int32_t, 3> m{};
    for (size_t k = 0; k < 3; ++k) {
        for (size_t block = 0; block < kCount; ++block) {
            // Each block's mean counts in proportion to its spread, so flat blocks weigh little;
            // the + 1 guards a zero total.
            weighted[k] += static_cast<float>(means[block][k]) *
                           static_cast<float>(spreads[block][k]) /
                           static_cast<float>(spreadSum[k] + 1);
        }
        if (weighted[k] < 0.0f) {
            DebugPrintf("AutoWB", "err1\n");
        }
        m[k] = static_cast<int32_t>(weighted[k]);
    }
    DebugPrintf("AutoWB", "R:%d G:%d B:%d\n", m[0], m[1], m[2]);
    const int32_t greenRed = std::abs(m[1] - m[0]);
    const int32_t greenBlue = std::abs(m[1] - m[2]);
    // No change while green is within 10 of both other channels with auto exposure or gain on, or
    // within 4 otherwise.
    if (((autoExposure || autoGain) && greenRed <= 10 && greenBlue <= 10) ||
        (greenRed <= 4 && greenBlue <= 4)) {
        return;
    }
    // Bytes 0 and 2 are blue and red.
    const int32_t oldRed = wbRed;
    const int32_t oldBlue = wbBlue;
    // Old red 52, green 120, red mean 99 gives 52 x 120 / 100 = 62.
    int32_t red = oldRed * m[1] / (m[2] + 1);
    int32_t blue = oldBlue * m[1] / (m[0] + 1);
    // Small values would stay put under integer division (3 x 101 / 101 = 3), so one under 5 that
    // green still exceeds is raised by one.
    if (red <= oldRed && m[1] > m[2] && oldRed < 5) {
        ++red;
    }
    if (blue <= oldBlue && m[1] > m[0] && oldBlue < 5) {
        ++blue;
    }
    DebugPrintf("AutoWB", "New IR:%d IB:%d\n", red, blue);
    // The new values go out with the automatic flag kept as it is.
    SetWB(red, blue, autoWhiteBalance);
}
