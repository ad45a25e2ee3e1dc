#pragma once

#include <cstdint>

#include "zlk/ModelInfo.h"
#include "zlk/Usb3Capture.h"
#include "zlk/Usb3ModelTraits.h"
#include "zlk/models/ColourCameraControls.h"

// The VUV031 cameras: a 640 x 480 sensor of 4.8 um pixels behind a USB 3
// controller and FPGA, as the ZEV031OD (colour) and the DAV031AZ (mono). The
// sensor is programmed through 16-bit registers by the sequences of
// CCameraPython; the operations the twins share are written once in Camera031.h.
// Exposures are short (16 us to 64 ms): there is no long-exposure mode.

struct Vuv031Row {
    ZlkModelInfo info;
    Usb3ModelTraits traits;
    Usb3CaptureHooks hooks = kUsb3DefaultHooks;
    const char* logTag = "";
    const char* destructorTag = "";
};

namespace vuv031 {

inline constexpr uint16_t kProductColour = 0x031A;
inline constexpr uint16_t kProductMono = 0x031B;

// The sensor clock (MHz) and the line length at construction.
inline constexpr int32_t kClockMHz = 72;
inline constexpr uint16_t kLineLength = 4500;
inline constexpr int32_t kBandwidthPercent = 80;
inline constexpr int32_t kBandwidthUsb3 = 100;
inline constexpr int32_t kBandwidthUsb2 = 80;
inline constexpr int32_t kAutoGainMax = 50;

inline constexpr ZlkControlLimits kLimits{
    .gainDefault = 50,
    .gainMax = 100,
    .gainMin = 0,
    .exposureDefault = 10000,
    .exposureMax = 64000,
    .exposureMin = 16,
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

// Every image control, white balance, the four image types, automatic
// bandwidth, hardware binning, HighSpeed readout and the ST4 port; no
// temperature control (the reading is there all the same).
inline constexpr ZlkModelInfo kColourInfo{
    .longName = "Zelkor ZEV031OD",
    .shortName = "ZEV031OD",
    .productId = kProductColour,
    .maxWidth = 640,
    .maxHeight = 480,
    .pixelSizeUm = 4.8,
    .bayerPattern = 0,
    .capabilities =
        [] {
            ZlkCapabilities controls = kColourCameraControls;
            controls.temperature = false;
            return controls;
        }(),
    .limits = kLimits,
};

// The mono sensor keeps the four image types (RGB24 and Y8 of a mono frame are
// grey) and has no white balance.
inline constexpr ZlkModelInfo kMonoInfo = [] {
    ZlkModelInfo info = kColourInfo;
    info.longName = "Zelkor DAV031AZ";
    info.shortName = "DAV031AZ";
    info.productId = kProductMono;
    info.capabilities.colour = false;
    info.capabilities.wbRed = false;
    info.capabilities.wbBlue = false;
    return info;
}();

// FPGA register 0 stops the stream with 17 and runs it with 1, whatever the host
// and the mode; 1 MiB asynchronous pieces in video and snap. The stall reset
// stops the stream as the start does, the controller's stop command first; only
// the run's end sends it last.
inline constexpr Usb3CaptureTraits kCapture{
    .pieceBytes = Usb3CaptureTraits::kOneMiB,
    .snapRead = Usb3SnapRead::async,
    .streamStop = 17,
    .streamStopLong = 17,
    .streamStart = 1,
    .streamStartLong = 1,
    .stopOrder = {.stallReset = Usb3StopCommand::beforeWrites},
};

// The stream around a run: the sensor's readout off (CCameraPython::SensorStop),
// FPGA register 0 = streamStop (the routine places the controller's stop
// command); and the start command, the readout on (SensorStart), FPGA register
// 0 = streamStart, with no pauses.
void stopStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
void startStream(CCameraBase& camera, const Usb3CaptureTraits& traits);

inline constexpr Usb3CaptureHooks kHooks = [] {
    Usb3CaptureHooks hooks = kUsb3DefaultHooks;
    hooks.stopStream = stopStream;
    hooks.startStream = startStream;
    return hooks;
}();

}  // namespace vuv031

inline constexpr Vuv031Row kZev031OD{
    .info = vuv031::kColourInfo,
    .traits = {.capture = vuv031::kCapture, .output = kUsb3ColourOutput},
    .hooks = vuv031::kHooks,
    .logTag = "CCamera031C",
    .destructorTag = "~CCamera031C",
};

inline constexpr Vuv031Row kDav031AZ{
    .info = vuv031::kMonoInfo,
    .traits = {.capture =
                   [] {
                       Usb3CaptureTraits capture = vuv031::kCapture;
                       capture.autoWhiteBalance = false;
                       return capture;
                   }(),
               .output = kUsb3MonoOutput},
    .hooks = vuv031::kHooks,
    .logTag = "CCamera031M",
    .destructorTag = "~CCamera031M",
};
