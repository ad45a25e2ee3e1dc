#pragma once

#include <array>
#include <cstdint>

// The description of one camera model: everything that sets one model apart from
// another and that code reads rather than runs. A model is a constexpr
// ZlkModelInfo plus the few operations its sensor needs; CCameraBase copies the
// row into the camera object when it is made.

// What a model offers.
struct ZlkCapabilities {
    bool gain = false;
    bool exposure = false;
    bool gamma = false;
    bool brightness = false;
    bool bandwidth = false;
    bool wbRed = false;
    bool wbBlue = false;
    bool raw8 = false;
    bool rgb24 = false;
    bool y8 = false;
    bool raw16 = false;
    bool autoBandwidth = false;
    bool colour = false;
    bool overClock = false;
    bool temperature = false;
    bool hardwareBin = false;
    bool highSpeed = false;
    bool cooler = false;
    bool patternAdjust = false;
    bool antiDewHeater = false;
    bool st4 = false;
};

// The limits and defaults of a model's controls. Exposure in microseconds.
struct ZlkControlLimits {
    int32_t gainDefault = 0;
    int32_t gainMax = 0;
    int32_t gainMin = 0;
    int32_t exposureDefault = 0;
    int32_t exposureMax = 0;
    int32_t exposureMin = 0;
    int32_t gammaDefault = 0;
    int32_t gammaMax = 0;
    int32_t gammaMin = 0;
    int32_t wbRedDefault = 0;
    int32_t wbBlueDefault = 0;
    int32_t wbMax = 0;
    int32_t wbMin = 0;
    int32_t brightnessDefault = 0;
    int32_t brightnessMax = 0;
    int32_t brightnessMin = 0;
    int32_t bandwidthMin = 0;
    int32_t bandwidthMax = 0;
    int32_t patternMax = 0;
    int32_t patternMin = 0;
};

struct ZlkModelInfo {
    const char* longName = "";   // "Zelkor RAR178ER" style
    const char* shortName = "";  // "RAR178ER" style, the settings key
    uint16_t productId = 0;
    uint16_t vendorId = 0x03C3;
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    double pixelSizeUm = 0;
    int32_t bayerPattern = 0;
    // Bin factors, ended by the first 0.
    std::array<uint8_t, 16> supportedBins{1};
    ZlkCapabilities capabilities;
    ZlkControlLimits limits;
    float electronsPerADU = 0;
    bool usb3Camera = true;
    // Hardware binning sums pixels instead of averaging them.
    bool binSums = false;
    // The automatic exposure samples the low byte of 16-bit frames (sensors that
    // deliver fewer than 16 significant bits, right-aligned).
    bool autoSamplesLowByte = false;
    // Constants handed out unchanged; -1 when the model has none.
    std::array<int32_t, 4> modelValues{-1, -1, -1, -1};
};
