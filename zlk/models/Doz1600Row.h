#pragma once

#include <cstdint>

#include "zlk/ModelInfo.h"
#include "zlk/Usb3Capture.h"
#include "zlk/Usb3ModelTraits.h"
#include "zlk/models/ColourCameraControls.h"
#include "zlk/models/Doz1600Capture.h"

// The DOZ1600 sensor family: a 4656 x 3520 sensor of 3.8 um pixels with 16-bit
// registers behind a USB 3 controller and an FPGA that times the frame, as the
// VIZ1600ER (colour), the ZIV1600EZ (mono) and their cooled twins. Each camera is
// one constexpr row; the operations are written once in Camera1600.h, the sensor's
// register data in Doz1600Table.h and its states in Doz1600Sensor.h.

struct Doz1600Row {
    ZlkModelInfo info;
    Usb3ModelTraits traits;
    Usb3CaptureHooks hooks = doz1600::kHooks;
    // Log tags of the camera object's constructor and destructor.
    const char* logTag = "";
    const char* destructorTag = "";
};

namespace doz1600 {

inline constexpr uint16_t kProductColour = 0x1600;
inline constexpr uint16_t kProductColourCool = 0x1601;
inline constexpr uint16_t kProductMono = 0x1602;
inline constexpr uint16_t kProductMonoCool = 0x1603;

inline constexpr int32_t kClockKHz = 37125;
inline constexpr int32_t kBandwidthPercent = 80;
inline constexpr int32_t kBandwidthUsb3 = 100;
inline constexpr int32_t kAutoGainMax = 300;
inline constexpr int32_t kAutoExpMaxSec = 2000;
// The 12-bit full-resolution readout's shortest line, before any readout is
// chosen.
inline constexpr int32_t kInitialMinLineLength = 680;

// The sensor bins 2 x 2 and 3 x 3 itself (factor 1); hardware bin 4 is its 2 x 2
// mode, transferred at twice the size and binned 2 x 2 more by the output.
inline constexpr Usb3OutputTraits kColourOutput{.colour = true,
                                                .hardwareBinFactor = {1, 1, 1, 1, 2}};
inline constexpr Usb3OutputTraits kMonoOutput{.colour = false,
                                              .hardwareBinFactor = {1, 1, 1, 1, 2}};

inline constexpr ZlkControlLimits kLimits{
    .gainDefault = 0,
    .gainMax = 600,
    .gainMin = 0,
    .exposureDefault = 10000,
    .exposureMax = 2000000000,
    .exposureMin = 32,
    .gammaDefault = 50,
    .gammaMax = 100,
    .gammaMin = 1,
    .wbRedDefault = 52,
    .wbBlueDefault = 95,
    .wbMax = 99,
    .wbMin = 1,
    .brightnessDefault = 10,
    .brightnessMax = 60,
    .brightnessMin = 0,
    .bandwidthMin = 40,
    .bandwidthMax = 100,
    .patternMax = 4,
    .patternMin = 0,
};

inline constexpr ZlkModelInfo kColourInfo{
    .longName = "Zelkor VIZ1600ER",
    .shortName = "VIZ1600ER",
    .productId = kProductColour,
    .maxWidth = 4656,
    .maxHeight = 3520,
    .pixelSizeUm = 3.8,
    .bayerPattern = 2,
    .supportedBins = {1, 2, 3, 4},
    .capabilities = kColourCameraControls,
    .limits = kLimits,
    .electronsPerADU = 4.96f,
    .binSums = true,
    .modelValues = {10, 21, 300, 50},
};

// The mono sensor: pattern adjustment instead of white balance, RAW8 and RAW16.
constexpr ZlkModelInfo monoInfo(ZlkModelInfo info) {
    info.capabilities.colour = false;
    info.capabilities.wbRed = false;
    info.capabilities.wbBlue = false;
    info.capabilities.rgb24 = false;
    info.capabilities.y8 = false;
    info.capabilities.patternAdjust = true;
    return info;
}

// A twin of a row: the same sensor under its own names, product id and log tags.
constexpr Doz1600Row twin(Doz1600Row row, const char* longName, const char* shortName,
                          uint16_t productId, const char* logTag, const char* destructorTag) {
    row.info.longName = longName;
    row.info.shortName = shortName;
    row.info.productId = productId;
    row.logTag = logTag;
    row.destructorTag = destructorTag;
    return row;
}

constexpr Doz1600Row monoTwin(Doz1600Row row, const char* longName, const char* shortName,
                              uint16_t productId, const char* logTag, const char* destructorTag) {
    row = twin(row, longName, shortName, productId, logTag, destructorTag);
    row.info = monoInfo(row.info);
    row.traits = {kMonoCapture.traits, kMonoOutput};
    row.hooks = kMonoCapture.hooks;
    return row;
}

// The cooled twin of a row: its base adds the cooler's controls (no anti-dew
// heater).
constexpr Doz1600Row cooled(Doz1600Row row) {
    row.info.capabilities.cooler = true;
    return row;
}

}  // namespace doz1600

// The VIZ1600ER: colour, uncooled.
inline constexpr Doz1600Row kViz1600ER{
    .info = doz1600::kColourInfo,
    .traits = {doz1600::kColourCapture.traits, doz1600::kColourOutput},
    .hooks = doz1600::kColourCapture.hooks,
    .logTag = "CCamera1600C",
    .destructorTag = "~CCamera1600C",
};

// Its twins.
inline constexpr Doz1600Row kZiv1600EZ =
    doz1600::monoTwin(kViz1600ER, "Zelkor ZIV1600EZ", "ZIV1600EZ", doz1600::kProductMono,
                      "CCamera1600M", "~CCamera1600M");
inline constexpr Doz1600Row kViz1600ERCool = doz1600::cooled(
    doz1600::twin(kViz1600ER, "Zelkor VAZ1600ED-Evar", "VIZ1600ER-C", doz1600::kProductColourCool,
                  "CCamera1600C_Cool", "~CCamera1600C_Cool"));
inline constexpr Doz1600Row kZiv1600EZCool = doz1600::cooled(
    doz1600::twin(kZiv1600EZ, "Zelkor DEV1600OZ-Oviz", "ZIV1600EZ-C", doz1600::kProductMonoCool,
                  "CCamera1600M_Cool", "~CCamera1600M_Cool"));
