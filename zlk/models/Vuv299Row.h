#pragma once

#include <cstdint>

#include "zlk/ModelInfo.h"
#include "zlk/Usb3Capture.h"
#include "zlk/Usb3ModelTraits.h"
#include "zlk/models/ColourCameraControls.h"

// The VUV299EZ: a colour 3704 x 2778 sensor whose frame timing lives in the
// sensor (VMAX 0x30A9-0x30AB, SHS 0x302C/0x302D, the line length in three
// pairs), on a fixed 72 MHz clock with lines counted in half line lengths.
// Register hold: sensor 0x302B. Gain is analog up to 27 dB, then digital in 6 dB
// steps. The stream starts and stops on sensor registers alone; exposures from
// 2 s on are long exposures, up to 1000 s.

struct Vuv299Row {
    ZlkModelInfo info;
    Usb3ModelTraits traits;
    Usb3CaptureHooks hooks = kUsb3DefaultHooks;
    const char* logTag = "";
    const char* destructorTag = "";
};

namespace vuv299 {

inline constexpr uint16_t kProduct = 0x299B;
inline constexpr int32_t kClockKHz = 72000;
inline constexpr uint16_t kLineLength = 2361;
inline constexpr uint16_t kMinLineLength = 2361;
inline constexpr int32_t kBandwidthPercent = 80;
inline constexpr int32_t kAutoGainMax = 225;
inline constexpr int32_t kAutoExpMaxSec = 1000;

inline constexpr ZlkControlLimits kLimits{
    .gainDefault = 200,
    .gainMax = 450,
    .gainMin = 0,
    .exposureDefault = 10000,
    .exposureMax = 1000000000,
    .exposureMin = 32,
    .gammaDefault = 50,
    .gammaMax = 100,
    .gammaMin = 1,
    .wbRedDefault = 52,
    .wbBlueDefault = 95,
    .wbMax = 99,
    .wbMin = 1,
    .brightnessDefault = 240,
    .brightnessMax = 240,
    .brightnessMin = 0,
    .bandwidthMin = 40,
    .bandwidthMax = 100,
};

inline constexpr ZlkModelInfo kInfo{
    .longName = "Zelkor VUV299EZ",
    .shortName = "VUV299EZ",
    .productId = kProduct,
    .maxWidth = 3704,
    .maxHeight = 2778,
    .pixelSizeUm = 4.63,
    .bayerPattern = 0,
    .supportedBins = {1, 2, 3, 4},
    .capabilities =
        [] {
            ZlkCapabilities controls = kColourCameraControls;
            controls.rgb24 = false;
            controls.y8 = false;
            controls.temperature = false;
            controls.highSpeed = false;
            controls.st4 = false;
            return controls;
        }(),
    .limits = kLimits,
    .electronsPerADU = 7.92f,
    .modelValues = {10, 27, 240, 90},
};

// 1 MiB asynchronous pieces in video and snap; no FPGA stream register.
inline constexpr Usb3CaptureTraits kCapture{
    .pieceBytes = Usb3CaptureTraits::kOneMiB,
    .snapRead = Usb3SnapRead::async,
    .writesStreamRegister = false,
};

// The FPGA image is bin x width by bin x height whether the sensor bins or not,
// and the output bins it down by the bin in software.
inline constexpr Usb3OutputTraits kOutput{
    .colour = true,
    .hardwareBinFactor = {1, Usb3OutputTraits::kTheBin, Usb3OutputTraits::kTheBin,
                          Usb3OutputTraits::kTheBin, Usb3OutputTraits::kTheBin},
    .softBin = Usb3OutputTraits::SoftBinRule::everyBin,
};

// The sensor alone stops (0x3033 = 0x30, standby) and starts (0x3000 = 2,
// 0x35E5 = 0x9A, operating, 0x3033 = 0x20) the stream. The start follows the
// controller's start command; the stop follows its stop command as a run
// starts and precedes it in a stall reset and at the run's end.
void stopStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
void startStream(CCameraBase& camera, const Usb3CaptureTraits& traits);

}  // namespace vuv299

inline constexpr Vuv299Row kVuv299EZ{
    .info = vuv299::kInfo,
    .traits = {.capture = vuv299::kCapture, .output = vuv299::kOutput},
    .hooks = {.stopStream = vuv299::stopStream,
              .startStream = vuv299::startStream,
              .longExposure = usb3LongExposure,
              .transferError = usb3LogTransferError,
              .frameBytes = usb3FrameBytes,
              .passFrameTimeUs = usb3FieldFrameTimeUs},
    .logTag = "CCamera299C",
    .destructorTag = "~CCamera299C",
};
