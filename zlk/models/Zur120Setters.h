#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "support/Clock.h"
#include "zlk/CameraBase.h"
#include "zlk/DebugPrint.h"
#include "zlk/models/Zur120Gain.h"
#include "zlk/models/Zur120Row.h"

// Setters of the ZUR120 sensor that are the same behind either controller. A
// row is a Zur120Row or a Duz120Row: its description and gain bands.
namespace zur120 {

// SetGain under the control lock (writeGain).
template <const auto& Row>
bool setGain(CCameraBase& camera, int32_t value, bool autoGain) {
    auto lock = camera.LockControls();
    return writeGain(camera, Row.info.limits, Row.gainTarget, Row.gainBands, value, autoGain);
}

// SetWB under the control lock (writeWhiteBalance); nothing on a mono row.
template <const auto& Row>
void setWhiteBalance(CCameraBase& camera, int32_t red, int32_t blue, bool autoWb) {
    if constexpr (!Row.info.capabilities.colour) {
        static_cast<void>(camera);
        static_cast<void>(red);
        static_cast<void>(blue);
        static_cast<void>(autoWb);
    } else {
        auto lock = camera.LockControls();
        writeWhiteBalance(camera, Row.info.limits, Row.gainBands, red, blue, autoWb);
    }
}

// SetBrightness under the control lock: stored as given and written x 16 to the
// black level; the write's result.
inline bool setBlackLevel(CCameraBase& camera, int32_t offset) {
    auto lock = camera.LockControls();
    camera.brightness = offset;
    return camera.fx3.WriteCameraRegister(reg::kBlackLevel, static_cast<uint16_t>(offset * 16));
}

// Writes a window starting at x, y (as StoreStartPos stored it) with the
// camera's bin, width and height to the sensor's row and column registers; a
// running stream is stopped around the writes. The caller holds the control
// lock.
inline void writeWindow(CCameraBase& camera, int32_t x, int32_t y) {
    const int32_t b = camera.bin;
    CCameraFX3& fx3 = camera.fx3;
    const bool running = camera.captureRunning;
    if (running) {
        fx3.WriteCameraRegister(reg::kStreamControl, reg::kStreamOff);
    }
    fx3.WriteCameraRegister(reg::kRowStart, static_cast<uint16_t>(y + 2));
    fx3.WriteCameraRegister(reg::kColumnStart, static_cast<uint16_t>(x));
    fx3.WriteCameraRegister(reg::kRowEnd, static_cast<uint16_t>(y + b * camera.height + 1));
    fx3.WriteCameraRegister(reg::kColumnEnd, static_cast<uint16_t>(x + b * camera.width - 1));
    if (running) {
        fx3.WriteCameraRegister(reg::kStreamControl, reg::kStreamOn);
    }
}

// The start of SetExp, under the caller's control lock: stores `autoExp` and
// the exposure clamped to `limits` (also returned in `us`). False while the
// long-exposure mode runs: the capture routine applies it between frames.
inline bool storeExposure(CCameraBase& camera, const ZlkControlLimits& limits, uint64_t& us,
                          bool autoExp) {
    camera.autoExposure = autoExp;
    us = std::clamp(us, static_cast<uint64_t>(limits.exposureMin),
                    static_cast<uint64_t>(limits.exposureMax));
    camera.exposureUs = us;
    return !camera.longExpMode;
}

// The end of SetExp, under the caller's control lock: the stored exposure as
// lines of the current clock and line length (at least 1). Past 0xFFFF lines or
// 4 s it writes `longLines` and enters the long-exposure mode (true);
// otherwise the result of writing the lines.
inline bool writeExposureLines(CCameraBase& camera, uint16_t longLines) {
    constexpr uint64_t kLongExposureAboveUs = 4000000;
    auto lines = static_cast<uint32_t>(
        exposureLines(camera.cmosClock, camera.exposureUs, camera.lineLength));
    lines = std::max(lines, 1u);
    camera.exposureReg = static_cast<int32_t>(lines);
    DebugPrintf("SetExp", "set exp:0x%x mode:%d timeus:%d clk:%d\n", lines,
                camera.longExpMode ? 1 : 0, static_cast<int32_t>(camera.exposureUs),
                camera.cmosClock.load());
    if (lines > 0xFFFF || camera.exposureUs > kLongExposureAboveUs) {
        camera.fx3.WriteCameraRegister(reg::kExposure, longLines);
        camera.longExpMode = true;
        DebugPrintf("SetExp", "-----Enter long exp mode\n");
        return true;
    }
    return camera.fx3.WriteCameraRegister(reg::kExposure, static_cast<uint16_t>(lines));
}

// What the two controllers do differently around a clock change.
struct ClockChangeSteps {
    // Controller commands sent on entering and on leaving the slow clock; 0: none.
    uint8_t slowClockCommand = 0;
    uint8_t normalClockCommand = 0;
    // The exposure register in long-exposure mode: a change from it waits for
    // this many lines.
    uint16_t longExposureLines = 0;
};

// SetCMOSClk on a connected camera (false otherwise). The slow clock stops the
// stream, waits 200 ms, raises the gain range and restarts the stream; when the
// gain range cannot be read it changes nothing and fails. A change away from
// the slow clock whose gain range cannot be read leaves that register alone and
// fails after completing the change. Any other
// clock leaves the slow one's gain range, writes the exposure in lines of
// `clock`, asks the sensor for the change and waits for the exposure to end;
// then `programClock(clock)` writes the clock registers, 10 ms pass, the stream
// restarts and the camera's clock becomes `runningClock(clock)`. The writes hold
// the control lock, the pauses do not (they reach seconds in long-exposure
// mode); both callbacks run with it held.
template <class ProgramClock, class RunningClock>
bool changeClock(CCameraBase& camera, int32_t clock, const ClockChangeSteps& steps,
                 ProgramClock programClock, RunningClock runningClock) {
    constexpr int64_t kSlowClockPauseMs = 200;
    constexpr int64_t kClockSettleMs = 10;
    const auto waitMs = [](int64_t ms) { currentClock()->sleepFor(std::chrono::milliseconds(ms)); };
    CCameraFX3& fx3 = camera.fx3;
    if (!fx3.connected) {
        return false;
    }
    auto lock = camera.LockControls();
    DebugPrintf("SetCMOSClk", "set clk %d M!\n", clock);
    // The gain range shares its register with other bits: a register that cannot
    // be read is not written, and the change reports the failure.
    uint16_t range = 0;
    if (clock == kSlowClock) {
        if (!fx3.ReadCameraRegister(reg::kGainRange, &range)) {
            DebugPrintf("SetCMOSClk", "read gain range error!\n");
            return false;
        }
        fx3.WriteCameraRegister(reg::kStreamControl, reg::kStreamOff);
        lock.unlock();
        waitMs(kSlowClockPauseMs);
        lock.lock();
        fx3.WriteCameraRegister(reg::kGainRange, range | reg::kSlowGainRange);
        fx3.WriteCameraRegister(reg::kStreamControl, reg::kStreamOn);
        if (steps.slowClockCommand != 0) {
            fx3.SendCMD(steps.slowClockCommand);
        }
        camera.cmosClock = kSlowClock;
        return true;
    }
    bool rangeRead = true;
    if (camera.cmosClock == kSlowClock) {
        if (steps.normalClockCommand != 0) {
            fx3.SendCMD(steps.normalClockCommand);
        }
        rangeRead = fx3.ReadCameraRegister(reg::kGainRange, &range);
        if (rangeRead) {
            fx3.WriteCameraRegister(reg::kGainRange, (range & 0x0FFF) | 0x1000);
        } else {
            DebugPrintf("SetCMOSClk", "read gain range error!\n");
        }
    }
    fx3.WriteCameraRegister(reg::kExposure, static_cast<uint16_t>(exposureLines(
                                                clock, camera.exposureUs, camera.lineLength)));
    fx3.WriteCameraRegister(reg::kStreamControl, reg::kStreamClockChange);
    int64_t pauseMs = 0;
    if (camera.longExpMode) {
        pauseMs = (int64_t{camera.lineLength} * steps.longExposureLines + kBlankLines) / 24000;
        DebugPrintf("SetCMOSClk", "set clk from long exp, sleep %dms!\n",
                    static_cast<int32_t>(pauseMs));
    } else {
        pauseMs = static_cast<int64_t>(camera.exposureUs / 500);
    }
    lock.unlock();
    waitMs(pauseMs);
    lock.lock();
    programClock(clock);
    lock.unlock();
    waitMs(kClockSettleMs);
    lock.lock();
    fx3.WriteCameraRegister(reg::kStreamControl, reg::kStreamOn);
    camera.cmosClock = runningClock(clock);
    return rangeRead;
}

// The end of SetFPSPerc, under the caller's control lock: the line length at
// which the window, bin and sample depth at the camera's clock take the stored
// bandwidth percentage of `bytesPerUs` (between the sensor's shortest and longest
// line). Above `maxExposureUs` nothing is written: false. Otherwise the line
// length and the exposure in lines of it are written: true. `percentShown` is
// the percentage the log line names.
inline bool writeLineLength(CCameraBase& camera, double bytesPerUs, int32_t percentShown,
                            uint64_t maxExposureUs) {
    constexpr int64_t kFrameTickOffset = 358;
    const int64_t b = camera.bin;
    const int64_t width = camera.width;
    const int64_t height = camera.height;
    const int32_t clock = camera.cmosClock;
    const int64_t lines = b * height + kBlankLines;
    const int64_t sampleBytes = camera.output16Bit ? 2 : 1;
    // A full 16-bit frame at 80 MHz is beyond 32 bits here.
    const uint64_t product = static_cast<uint64_t>(width * height * b * b) *
                             static_cast<uint64_t>(clock) * static_cast<uint64_t>(sampleBytes) *
                             100;
    const double perLine =
        (static_cast<double>(product) / bytesPerUs / camera.bandwidthPercent + kFrameTickOffset) /
        lines;
    const auto length = static_cast<uint16_t>(
        std::clamp<int64_t>(static_cast<int64_t>(perLine), kMinLineLength, kMaxLineLength));
    if (camera.exposureUs > maxExposureUs) {
        return false;
    }
    camera.lineLength = length;
    camera.fx3.WriteCameraRegister(reg::kLineLength, length);
    const float fps =
        static_cast<float>(clock) * 1e6f / static_cast<float>(lines * length - kFrameTickOffset);
    const float size = static_cast<float>(b * height * b * width * sampleBytes) * fps / 1e6f;
    DebugPrintf("SetFPSPerc", "clk:%d fps:%2.2f size:%2.2f  value:%d pkg:%x \n", clock,
                static_cast<double>(fps), static_cast<double>(size), percentShown, length);
    const uint64_t v =
        std::clamp<uint64_t>(exposureLines(clock, camera.exposureUs, length), 1, 0xFFFF);
    camera.exposureReg = static_cast<int32_t>(v);
    camera.fx3.WriteCameraRegister(reg::kExposure, static_cast<uint16_t>(v));
    return true;
}

}  // namespace zur120
