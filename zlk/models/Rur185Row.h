#pragma once

#include <cstdint>

#include "zlk/ModelInfo.h"
#include "zlk/Usb3Capture.h"
#include "zlk/Usb3ModelTraits.h"
#include "zlk/models/ColourCameraControls.h"

// The RUR185 sensor: 1944 x 1224 pixels of 3.75 um behind a USB 3 controller and
// FPGA, as the RUR185AD and its cooled twin. The VEZ136UZ has the same sensor
// geometry and registers but keeps the frame timing in the sensor (Camera136.h).

// One clock the sensor runs on: kHz, the value of its clock register 0x3009, and
// the shortest line (clock ticks) it allows.
struct Rur185Clock {
    int32_t kHz = 0;
    uint8_t value = 0;
    int32_t minLineLength = 0;
};

// A sensor's clock choice: the first that applies of hardware bin 2, normal
// readout (HighSpeed off or 16-bit output) and 8-bit HighSpeed. Any other clock
// set explicitly writes `otherValue` and takes `otherMinLineLength`.
struct Rur185Clocks {
    Rur185Clock binned;
    Rur185Clock normal;
    Rur185Clock highSpeed;
    uint8_t otherValue = 2;
    int32_t otherMinLineLength = 0;
    // In hardware bin 2 the binned clock's shortest line applies whatever the
    // clock (otherwise only at the binned clock).
    bool binnedMinLineAlways = false;
    // The shortest line before the first clock choice.
    int32_t initialMinLineLength = 0;
};

struct Rur185Row {
    ZlkModelInfo info;
    Usb3ModelTraits traits;
    const char* logTag = "";
    const char* destructorTag = "";
};

namespace rur185 {

inline constexpr uint16_t kProduct = 0x185A;
inline constexpr uint16_t kProductCool = 0x185B;

inline constexpr int32_t kClockKHz = 4640;
inline constexpr uint16_t kLineLength = 138;
inline constexpr int32_t kBandwidthPercent = 80;
inline constexpr int32_t kAutoGainMax = 240;

inline constexpr Rur185Clocks kClocks{
    .binned = {4640, 0, 70},
    .normal = {9280, 1, 138},
    .highSpeed = {18560, 0, 138},
    .otherValue = 2,
    .otherMinLineLength = 138,
    .binnedMinLineAlways = false,
    .initialMinLineLength = 1100,
};

// Bytes a second per percent of bandwidth / 10, on a USB 3 and a USB 2 host.
inline constexpr float kRateUsb3 = 256981.0f;
inline constexpr float kRateUsb2 = 42830.0f;

inline constexpr ZlkControlLimits kLimits{
    .gainDefault = 200,
    .gainMax = 480,
    .gainMin = 0,
    .exposureDefault = 10000,
    .exposureMax = 2000000000,
    .exposureMin = 32,
    .gammaDefault = 50,
    .gammaMax = 100,
    .gammaMin = 1,
    .wbRedDefault = 50,
    .wbBlueDefault = 90,
    .wbMax = 99,
    .wbMin = 1,
    .brightnessDefault = 1,
    .brightnessMax = 500,
    .brightnessMin = 0,
    .bandwidthMin = 40,
    .bandwidthMax = 100,
};

inline constexpr ZlkModelInfo kInfo{
    .longName = "Zelkor RUR185AD",
    .shortName = "RUR185AD",
    .productId = kProduct,
    .maxWidth = 1944,
    .maxHeight = 1224,
    .pixelSizeUm = 3.75,
    .bayerPattern = 0,
    .supportedBins = {1, 2},
    .capabilities = kColourCameraControls,
    .limits = kLimits,
    .electronsPerADU = 5.584f,
    .modelValues = {10, 26, 240, 75},
};

// 1 MiB asynchronous pieces in video and snap; the stream stops with sensor
// standby 0x3000 = 1 and starts with 0x3000 = 0 and a 10 ms pause.
inline constexpr Usb3CaptureTraits kCapture{
    .pieceBytes = Usb3CaptureTraits::kOneMiB,
    .snapRead = Usb3SnapRead::async,
    .sensorStandby = 1,
    .sensorStart = {{{0, 10}}},
    .sensorStartSteps = 1,
};

}  // namespace rur185

// The RUR185AD: the sensor bins 2 x 2 by itself in hardware bin 2 (transfer
// factor 1), the output bins everything else.
inline constexpr Rur185Row kRur185AD{
    .info = rur185::kInfo,
    .traits = {.capture = rur185::kCapture, .output = kUsb3ColourOutput},
    .logTag = "CCamera185C",
    .destructorTag = "~CCamera185C",
};

// Its cooled twin: the cooler's controls come with its base class.
inline constexpr Rur185Row kRur185ADCool = [] {
    Rur185Row row = kRur185AD;
    row.info.longName = "ZOR IDA185RU-Vuzu";
    row.info.shortName = "RUR185AD-C";
    row.info.productId = rur185::kProductCool;
    row.info.capabilities.cooler = true;
    row.logTag = "CCamera185C_Cool";
    row.destructorTag = "~CCamera185C_Cool";
    return row;
}();
