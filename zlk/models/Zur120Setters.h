#pragma once

#include <algorithm>
#include <cstdint>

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

}  // namespace zur120
