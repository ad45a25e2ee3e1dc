#pragma once

#include <cstdint>

#include "zlk/CameraBase.h"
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

}  // namespace zur120
