#pragma once

#include <cstdint>

#include "zlk/ModelInfo.h"
#include "zlk/Usb3Capture.h"
#include "zlk/Usb3ModelTraits.h"
#include "zlk/models/ColourCameraControls.h"
#include "zlk/models/Rur185Row.h"

// The VEZ136UZ: the RUR185 sensor's geometry and registers with the frame timing
// in the sensor itself (VMAX 0x3018-0x301A, line length 0x301B-0x301C), counted
// on a 148.5 MHz time base; the FPGA only formats the frame. No long-exposure
// mode: exposures end at 4 s.

struct Vez136Row {
    ZlkModelInfo info;
    Usb3ModelTraits traits;
    Usb3CaptureHooks hooks = kUsb3DefaultHooks;
    const char* logTag = "";
    const char* destructorTag = "";
};

namespace vez136 {

inline constexpr uint16_t kProduct = 0x136A;

// The time base of the line length, kHz.
inline constexpr int32_t kTimeBaseKHz = 148500;
inline constexpr int32_t kClockKHz = 37125;
inline constexpr uint16_t kLineLength = 4400;
inline constexpr int32_t kAutoExpMaxSec = 4;

inline constexpr Rur185Clocks kClocks{
    .binned = {37125, 0, 2200},
    .normal = {74250, 1, 2200},
    .highSpeed = {148500, 0, 1100},
    .otherValue = 2,
    .otherMinLineLength = 4400,
    .binnedMinLineAlways = true,
    .initialMinLineLength = 4400,
};

inline constexpr ZlkControlLimits kLimits{
    .gainDefault = 200,
    .gainMax = 480,
    .gainMin = 0,
    .exposureDefault = 10000,
    .exposureMax = 4000000,
    .exposureMin = 32,
    .gammaDefault = 50,
    .gammaMax = 100,
    .gammaMin = 1,
    .wbRedDefault = 52,
    .wbBlueDefault = 95,
    .wbMax = 99,
    .wbMin = 1,
    .brightnessDefault = 1,
    .brightnessMax = 240,
    .brightnessMin = 0,
    .bandwidthMin = 40,
    .bandwidthMax = 100,
};

// Hardware bin 2 is served when the flag is set through the control or the
// settings, though the model does not offer the control.
inline constexpr ZlkModelInfo kInfo{
    .longName = "Zelkor VEZ136UZ",
    .shortName = "VEZ136UZ",
    .productId = kProduct,
    .maxWidth = 1944,
    .maxHeight = 1224,
    .pixelSizeUm = 2.8,
    .bayerPattern = 3,
    .supportedBins = {1, 2},
    .capabilities =
        [] {
            ZlkCapabilities controls = kColourCameraControls;
            controls.hardwareBin = false;
            return controls;
        }(),
    .limits = kLimits,
    .electronsPerADU = 4.0f,
    .modelValues = {9, 25, -1, -1},
};

// 1 MiB asynchronous pieces in video and snap; no FPGA stream register; the
// frame time worked out on every pass; a partial read logged twice.
inline constexpr Usb3CaptureTraits kCapture{
    .pieceBytes = Usb3CaptureTraits::kOneMiB,
    .snapRead = Usb3SnapRead::async,
    .frameTime = Usb3FrameTimeSource::perPass,
    .writesStreamRegister = false,
    .logsPartialReadTwice = true,
};

// The sensor alone starts and stops the stream (0x3000, 0x3002, 0x3049).
void stopStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
void startStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
// trunc(lineLength x (bin x height + 21) x 1000 / r / clock) us.
int32_t passFrameTimeUs(const CCameraBase& camera);

}  // namespace vez136

inline constexpr Vez136Row kVez136UZ{
    .info = vez136::kInfo,
    .traits = {.capture = vez136::kCapture, .output = kUsb3ColourOutput},
    .hooks = {.stopStream = vez136::stopStream,
              .startStream = vez136::startStream,
              .longExposure = usb3LongExposure,
              .transferError = usb3LogTransferError,
              .frameBytes = usb3FrameBytes,
              .passFrameTimeUs = vez136::passFrameTimeUs},
    .logTag = "CCamera136C",
    .destructorTag = "~CCamera136C",
};
