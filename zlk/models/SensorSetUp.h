#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "support/Clock.h"
#include "zlk/CameraBase.h"
#include "zlk/CameraFX3.h"
#include "zlk/DebugPrint.h"
#include "zlk/ModelInfo.h"
#include "zlk/Usb3Capture.h"

// Steps the USB 3 sensor models share: set-up tables, multi-byte registers, the
// start of InitCamera, the FPGA's colour output, the window's checks and
// placement, the white balance, the sensor's temperature, the exposure's limits
// and long-exposure mode, and the hardware-bin switch.

// Writes a sensor set-up table in order, each value as an 8-bit sensor register,
// except the entry at waitEntry: its value is a pause in milliseconds.
template <class Table>
void WriteSensorTable(CCameraFX3& fx3, const Table& table, size_t waitEntry) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (i == waitEntry) {
            currentClock()->sleepFor(std::chrono::milliseconds(table[i].value));
        } else {
            fx3.WriteSensorReg(table[i].reg, static_cast<uint8_t>(table[i].value & 0xFF));
        }
    }
}

// Writes `bytes` consecutive 8-bit sensor registers from `reg` on, lowest byte
// first.
inline void WriteSensorWide(CCameraFX3& fx3, uint16_t reg, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        fx3.WriteSensorReg(static_cast<uint16_t>(reg + i),
                           static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
    }
}

// The same for FPGA registers.
inline void WriteFpgaWide(CCameraFX3& fx3, uint16_t reg, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        fx3.WriteFPGAReg(static_cast<uint16_t>(reg + i), (value >> (8 * i)) & 0xFF);
    }
}

// Writes the window's start (16-bit x and y registers) inside a sensor hold.
inline void WriteWindowStart(CCameraFX3& fx3, uint16_t hold, uint16_t startX, uint16_t startY,
                             int32_t x, int32_t y) {
    fx3.WriteSensorReg(hold, 1);
    WriteSensorWide(fx3, startX, static_cast<uint32_t>(x), 2);
    WriteSensorWide(fx3, startY, static_cast<uint32_t>(y), 2);
    fx3.WriteSensorReg(hold, 0);
}

// Rounds a window start: a negative value becomes 0, x is cut to a multiple of
// `xStep` and y of 2 (towards 0).
inline void RoundWindowStart(int32_t& x, int32_t& y, int32_t xStep = 4) {
    x = std::max(x, 0);
    x -= x % xStep;
    y = std::max(y, 0) & ~1;
}

// Fits the window's start for a window of bin x width by bin x height: the
// start is rounded (RoundWindowStart; x to a multiple of `xStep`, 4 unless the
// sensor's readout asks for another) and moves back until the window lies on
// the sensor. Stores it. The caller holds the control lock.
inline void FitWindowStart(CCameraBase& camera, int32_t& x, int32_t& y, int32_t xStep = 4) {
    const int32_t b = camera.bin;
    RoundWindowStart(x, y, xStep);
    if (y + b * camera.height > camera.maxHeight) {
        y = camera.maxHeight - b * camera.height;
    }
    if (x + b * camera.width > camera.maxWidth) {
        x = camera.maxWidth - b * camera.width;
    }
    camera.startX = x;
    camera.startY = y;
}

// Places the window's start (FitWindowStart) and moves the dark frame and the
// hot-pixel table with it. The caller holds the control lock and writes the
// start to the sensor.
inline void PlaceWindowStart(CCameraBase& camera, int32_t& x, int32_t& y, int32_t xStep = 4) {
    FitWindowStart(camera, x, y, xStep);
    if (camera.cutDark) {
        camera.AdjustDarkBuff();
    }
    if (camera.hpcEnabled) {
        camera.AdjustHPCTable();
    }
}

// A new camera's full-sensor window and its limits' defaults: exposure, gain,
// brightness, gamma and white balance.
inline void ApplyLimitDefaults(CCameraBase& camera) {
    const ZlkControlLimits& l = camera.limits;
    camera.width = camera.maxWidth;
    camera.height = camera.maxHeight;
    camera.exposureUs = static_cast<uint64_t>(l.exposureDefault);
    camera.gain = l.gainDefault;
    camera.brightness = l.brightnessDefault;
    camera.gamma = l.gammaDefault;
    camera.wbRed = l.wbRedDefault;
    camera.wbBlue = l.wbBlueDefault;
}

// What a sensor model's constructor sets after the limits' defaults and before
// the stored settings are loaded over it.
struct SensorStartValues {
    // The sensor clock in the unit the model's cmosClock keeps it in (kHz on
    // most models, MHz on the DUZ120 and VUV031 families).
    int32_t cmosClock = 0;
    int32_t bandwidthPercent = 0;
    bool autoBandwidth = true;
    int32_t bandwidthUsb3 = 0;
    uint16_t lineLength = 0;
    int32_t autoGainMax = 0;
};

// A sensor model's construction up to its white balance: logs `tag`, sets the
// limits' defaults (ApplyLimitDefaults) and `values`, then loads the stored
// settings over them.
inline void StartSensorCamera(CCameraBase& camera, const char* tag,
                              const SensorStartValues& values) {
    DebugPrintf(tag, "CCAMERA::CCAMERA()\n");
    ApplyLimitDefaults(camera);
    camera.cmosClock = values.cmosClock;
    camera.bandwidthPercent = values.bandwidthPercent;
    camera.autoBandwidth = values.autoBandwidth;
    camera.bandwidthUsb3 = values.bandwidthUsb3;
    camera.lineLength = values.lineLength;
    camera.autoGainMax = values.autoGainMax;
    camera.LoadSetting();
}

// A sensor model's destruction: logs `tag`, closes the camera and stops its
// threads. Called from the model's own destructor, so the close is the model's.
inline void EndSensorCamera(CCameraBase& camera, const char* tag) {
    DebugPrintf(tag, "CCAMERA::~CCAMERA()\n");
    camera.CloseCamera();
    camera.StopThreads();
}

// The capture routine of a model whose row carries USB 3 engine traits
// (`Row.traits.capture`) and, where the sensor streams differently, capture hooks
// (`Row.hooks`; the common routine's without them).
template <const auto& Row>
void RunRowCapture(CCameraBase* camera) {
    if constexpr (requires { Row.hooks; }) {
        static constexpr Usb3CaptureRow kCapture{Row.traits.capture, Row.hooks};
        RunUsb3Capture(*camera, kCapture);
    } else {
        static constexpr Usb3CaptureRow kCapture{Row.traits.capture};
        RunUsb3Capture(*camera, kCapture);
    }
}

// The first steps of a sensor model's InitCamera once PrepareInit succeeded:
// installs its capture routine, turns hot-pixel correction on and reads the
// FPGA's version.
inline void BeginSensorInit(CCameraBase& camera, CCameraBase::WorkingFunc capture) {
    camera.workingFunc = capture;
    camera.SetHPCStates(true);
    uint8_t fpgaVersion = 0;
    uint8_t fpgaSub[4] = {};
    camera.fx3.GetFPGAVer(&fpgaVersion, fpgaSub);
}

// The registers a sensor's stream start writes after the start command:
// `enable` = 1, then `start` = 0.
struct SensorStreamStart {
    uint16_t enable = 0;
    uint16_t start = 0;
};

// Where bandwidth is automatic, the percentage a model sets at InitCamera.
struct SensorAutoBandwidth {
    int32_t usb3 = 0;
    int32_t usb2 = 0;
};

// The FPGA's colour output at set-up, under the control lock: stream register
// 0 = 0x30, mode register 10 = 1, and the four colour gains (12 to 15) at 0x80
// inside a hold (register 1).
inline void StartFpgaColourOutput(CCameraBase& camera) {
    constexpr uint16_t kStream = 0;
    constexpr uint16_t kHold = 1;
    constexpr uint16_t kMode = 10;
    constexpr uint16_t kFirstGain = 12;
    constexpr uint16_t kLastGain = 15;
    auto lock = camera.LockControls();
    camera.fx3.WriteFPGAReg(kStream, 0x30);
    camera.fx3.WriteFPGAReg(kMode, 1);
    camera.fx3.WriteFPGAReg(kHold, 1);
    for (uint16_t reg = kFirstGain; reg <= kLastGain; ++reg) {
        camera.fx3.WriteFPGAReg(reg, 0x80);
    }
    camera.fx3.WriteFPGAReg(kHold, 0);
}

// The end of a sensor model's InitCamera once its set-up table is written:
// FPGA stream register 0 = 0, a 20 ms pause, the sensor's start command (0xAF),
// the stream start's registers (`stream`), the FPGA's colour output
// (StartFpgaColourOutput) and `initHook` (the model's InitCameraHook); then the
// stored gamma, white balance and black level, the automatic bandwidth for the
// host (`bandwidth`) where it is automatic, the model's clock step
// (`selectClock`), gain and exposure. Always true.
template <class Camera, class InitHook, class SelectClock>
bool FinishSensorInit(Camera& camera, const SensorStreamStart& stream,
                      const SensorAutoBandwidth& bandwidth, InitHook&& initHook,
                      SelectClock&& selectClock) {
    constexpr uint16_t kFpgaStream = 0;
    constexpr uint8_t kSensorStartCommand = 0xAF;
    CCameraFX3& fx3 = camera.fx3;
    fx3.WriteFPGAReg(kFpgaStream, 0);
    currentClock()->sleepFor(std::chrono::milliseconds(20));
    fx3.SendCMD(kSensorStartCommand);
    fx3.WriteSensorReg(stream.enable, 1);
    fx3.WriteSensorReg(stream.start, 0);
    StartFpgaColourOutput(camera);
    initHook();

    camera.SetGamma(camera.gamma);
    camera.SetWB(camera.wbRed, camera.wbBlue, camera.autoWhiteBalance);
    camera.SetBrightness(camera.brightness);
    if (camera.autoBandwidth) {
        camera.bandwidthPercent = camera.usb3Host ? bandwidth.usb3 : bandwidth.usb2;
    }
    selectClock();
    camera.SetGain(camera.gain, camera.autoGain);
    camera.SetExp(camera.exposureUs, camera.autoExposure);
    return true;
}

// The FPGA's red and blue gain registers.
struct FpgaColourGains {
    uint16_t red = 12;
    uint16_t blue = 15;
};

// A colour camera's white balance through the FPGA, under the control lock: red
// and blue within the limits, stored with the automatic flag, and written as
// value x 256 / 100 to the red and blue gains (`gains`, 12 and 15 unless the
// FPGA has them elsewhere) inside a hold (1), or without it where register 1
// means something else (`hold` false).
inline void ApplyFpgaWhiteBalance(CCameraBase& camera, int32_t red, int32_t blue, bool autoWb,
                                  bool hold = true, FpgaColourGains gains = {}) {
    constexpr uint16_t kHold = 1;
    const uint16_t kRed = gains.red;
    const uint16_t kBlue = gains.blue;
    auto lock = camera.LockControls();
    const ZlkControlLimits& l = camera.limits;
    camera.autoWhiteBalance = autoWb;
    red = std::clamp(red, l.wbMin, l.wbMax);
    blue = std::clamp(blue, l.wbMin, l.wbMax);
    camera.wbRed = red;
    camera.wbBlue = blue;
    if (hold) {
        camera.fx3.WriteFPGAReg(kHold, 1);
    }
    camera.fx3.WriteFPGAReg(kRed, static_cast<uint16_t>(red * 256 / 100));
    camera.fx3.WriteFPGAReg(kBlue, static_cast<uint16_t>(blue * 256 / 100));
    if (hold) {
        camera.fx3.WriteFPGAReg(kHold, 0);
    }
}

// The black level, under the control lock: stored as given (no clamp) and
// written high byte (`high`) first, then the low byte (`low`); the result of
// that last write.
inline bool ApplyBlackLevel(CCameraBase& camera, uint16_t high, uint16_t low, int32_t offset) {
    auto lock = camera.LockControls();
    camera.brightness = offset;
    const auto value = static_cast<uint32_t>(offset);
    camera.fx3.WriteSensorReg(high, static_cast<uint8_t>((value >> 8) & 0xFF));
    return camera.fx3.WriteSensorReg(low, static_cast<uint8_t>(value & 0xFF));
}

// The sensor's temperature (vendor request 0xB3: 12 bits two's complement in
// 1/16 C, in the two bytes' upper 12 bits), stored in sensorTemp; the last good
// reading when the request fails or reads 0.
inline float ReadSensorTemperature(CCameraBase& camera) {
    constexpr uint8_t kTemperatureRequest = 0xB3;
    uint8_t reply[2] = {};
    if (camera.fx3.VendorRequest(kTemperatureRequest, 0, 0, true, reply, sizeof reply)) {
        const int32_t raw = (reply[1] << 4) | (reply[0] >> 4);
        if (raw != 0) {
            camera.sensorTemp = raw < 2048 ? static_cast<float>(raw) / 16.0f
                                           : -static_cast<float>(4096 - raw) / 16.0f;
        }
    }
    return camera.sensorTemp;
}

// Whether a window of w x h at bin b and an output type fits the sensor and is
// aligned: the sensor's window (bin x w by bin x h) to 8 x 2, or, while the
// sensor bins (IsHardwareBin, as before the change), the output's w x h. The
// caller holds the control lock.
inline bool WindowFits(CCameraBase& camera, int32_t w, int32_t h, int32_t b, int32_t type) {
    const int64_t sensorWidth = int64_t{b} * w;
    const int64_t sensorHeight = int64_t{b} * h;
    if (b < 1 || sensorWidth > camera.maxWidth || sensorWidth <= 0 || sensorHeight <= 0 ||
        type < 0 || type > kOutputRaw16 || sensorHeight > camera.maxHeight) {
        return false;
    }
    return camera.IsHardwareBin() ? (w % 8 == 0 && h % 2 == 0)
                                  : (sensorWidth % 8 == 0 && sensorHeight % 2 == 0);
}

// Checks a window (WindowFits), stores it and centres it on the sensor
// (SetStartPos); false, changing nothing, when it does not fit or is
// misaligned. The caller holds the control lock.
inline bool AcceptCentredWindow(CCameraBase& camera, int32_t w, int32_t h, int32_t b,
                                int32_t type) {
    if (!WindowFits(camera, w, h, b, type)) {
        return false;
    }
    const int64_t sensorWidth = int64_t{b} * w;
    const int64_t sensorHeight = int64_t{b} * h;
    camera.height = h;
    camera.width = w;
    camera.outputImgType = type;
    camera.bin = b;
    camera.SetStartPos(static_cast<int32_t>((camera.maxWidth - sensorWidth) / 2),
                       static_cast<int32_t>((camera.maxHeight - sensorHeight) / 2));
    return true;
}

// An exposure as a setter takes it: within the model's limits, and whether it
// wants the long-exposure mode (past the maximum, or from `longFromUs` on).
struct SensorExposure {
    uint64_t us = 0;
    bool longMode = false;
};
inline SensorExposure ClampSensorExposure(uint64_t us, const ZlkControlLimits& limits,
                                          uint64_t longFromUs) {
    const auto maxUs = static_cast<uint64_t>(limits.exposureMax);
    const auto minUs = static_cast<uint64_t>(limits.exposureMin);
    if (us < minUs) {
        return {minUs, false};
    }
    if (us > maxUs) {
        return {maxUs, true};
    }
    return {us, us >= longFromUs};
}

// Enters or leaves the long-exposure mode as `longMode` says, through FPGA
// stream register 0 (`runLong` or `run`); `leaving` runs as the mode ends,
// before longExpMode clears. `markMode` (where a sensor flags the mode in a
// register of its own) runs with true after the stream write on entering, and
// with false before it on leaving. Nothing when the mode is already right.
inline void SwitchLongExposureMode(CCameraBase& camera, bool longMode, uint8_t run, uint8_t runLong,
                                   const std::function<void()>& leaving = {},
                                   const std::function<void(bool)>& markMode = {}) {
    constexpr uint16_t kStream = 0;
    if (longMode && !camera.longExpMode) {
        camera.fx3.WriteFPGAReg(kStream, runLong);
        camera.longExpMode = true;
        if (markMode) {
            markMode(true);
        }
        DebugPrintf("SetExp", "-----Enter long exp mode\n");
    } else if (!longMode && camera.longExpMode) {
        DebugPrintf("SetExp", "-----Exit long exp mode\n");
        if (markMode) {
            markMode(false);
        }
        camera.fx3.WriteFPGAReg(kStream, run);
        if (leaving) {
            leaving();
        }
        camera.longExpMode = false;
    }
}

// Turns the sensor's binning on or off for the current bin through
// CCameraBase::Reconfigure: the window is set again (SetResolution) and keeps its
// start; a window that does not fit the new mode leaves the old one in force.
// Whether the change was applied.
inline bool ReconfigureHardwareBin(CCameraBase& camera, bool on) {
    bool applied = false;
    camera.Reconfigure([&camera, on, &applied] {
        auto lock = camera.LockControls();
        const bool was = camera.hardwareBin.exchange(on);
        const int32_t x = camera.startX;
        const int32_t y = camera.startY;
        applied =
            camera.SetResolution(camera.width, camera.height, camera.bin, camera.outputImgType);
        if (!applied) {
            camera.hardwareBin = was;
            return;
        }
        camera.SetStartPos(x, y);
    });
    return applied;
}
