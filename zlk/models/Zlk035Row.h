#pragma once

#include <array>
#include <cstdint>

#include "zlk/ModelInfo.h"
#include "zlk/Usb2OutputTraits.h"
#include "zlk/Usb3OutputTraits.h"

// The ZLK035 family: small USB 2 cameras whose sensor takes 16-bit registers at
// small addresses, as the REZ035AZ (mono, 752 x 480), its colour twin VED035ER and
// the colour DOR030IV (640 x 480). Each camera is one constexpr row; the
// operations they share are written once in Camera035.h. The gain tables are data
// here.

struct Zlk035Row {
    ZlkModelInfo info;
    Usb3OutputTraits output;
    // The frame output of GetImage.
    const Usb2OutputTraits* frameOutput = nullptr;
    // Log tags of the camera object's constructor and destructor.
    const char* logTag = "";
    const char* destructorTag = "";
    // The sensor's shortest row blanking, in pixel clocks (register 5's minimum).
    int32_t blanking = 61;
    // The pixel clock at construction, in MHz.
    int32_t cmosClock = 30;
    // The white balance is applied right after the stored settings are loaded
    // (else at the end of InitCamera).
    bool whiteBalanceAfterLoad = false;
    // The sensor has register 0x70, cleared at set-up.
    bool clearsRegister70 = false;
};

namespace zlk035 {

inline constexpr uint16_t kProductMono = 0x035A;
inline constexpr uint16_t kProductColour = 0x035B;
inline constexpr uint16_t kProductSmall = 0x030A;

// Gain indices 1..60: 1..48 program the analog gain register 0x35 from table A,
// 49..60 the second gain register 0x80 from table B.
inline constexpr int32_t kGainIndices = 60;
inline constexpr int32_t kAnalogIndices = 48;

// Table A, index 1..48 at [index - 1]: 16..32 in ones, 34..78 in twos, 104..111
// in ones.
inline constexpr std::array<uint16_t, kAnalogIndices> kGainTableA = [] {
    std::array<uint16_t, kAnalogIndices> table{};
    for (int32_t i = 1; i <= kAnalogIndices; ++i) {
        int32_t v = 0;
        if (i <= 17) {
            v = 15 + i;
        } else if (i <= 40) {
            v = 34 + 2 * (i - 18);
        } else {
            v = 104 + (i - 41);
        }
        table[static_cast<size_t>(i - 1)] = static_cast<uint16_t>(v);
    }
    return table;
}();

// Table B, index 49..60 at [index - 49]: 0x4F4..0x4FF.
inline constexpr std::array<uint16_t, kGainIndices - kAnalogIndices> kGainTableB = [] {
    std::array<uint16_t, kGainIndices - kAnalogIndices> table{};
    for (size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<uint16_t>(0x4F4 + i);
    }
    return table;
}();

inline constexpr ZlkControlLimits kLimits{
    .gainDefault = 50,
    .gainMax = 100,
    .gainMin = 1,
    .exposureDefault = 33000,
    .exposureMax = 999000000,
    .exposureMin = 32,
    .gammaDefault = 50,
    .gammaMax = 100,
    .gammaMin = 1,
    .bandwidthMin = 1,
    .bandwidthMax = 2,
};

inline constexpr ZlkModelInfo kMonoInfo{
    .longName = "Zelkor REZ035AZ",
    .shortName = "REZ035AZ",
    .productId = kProductMono,
    .maxWidth = 752,
    .maxHeight = 480,
    .pixelSizeUm = 6.0,
    .bayerPattern = 1,
    .supportedBins = {1},
    .capabilities = {.gain = true, .exposure = true, .gamma = true, .raw8 = true, .st4 = true},
    .limits = kLimits,
    .usb3Camera = false,
};

constexpr ZlkModelInfo colourInfo(ZlkModelInfo info, const char* longName, const char* shortName,
                                  uint16_t productId) {
    info.longName = longName;
    info.shortName = shortName;
    info.productId = productId;
    info.capabilities.wbRed = true;
    info.capabilities.wbBlue = true;
    info.capabilities.rgb24 = true;
    info.capabilities.y8 = true;
    info.capabilities.colour = true;
    info.limits.wbRedDefault = 45;
    info.limits.wbBlueDefault = 70;
    info.limits.wbMax = 100;
    info.limits.wbMin = 1;
    return info;
}

constexpr ZlkModelInfo smallInfo(ZlkModelInfo info) {
    info.maxWidth = 640;
    info.limits.exposureMax = 30000000;
    info.limits.wbMax = 99;
    return info;
}

}  // namespace zlk035

// The frame outputs: no head check, the marker word takes the pixels four rows
// down (two in 16-bit), every frame carries its software bin.
inline constexpr Usb2OutputTraits kUsb2Zlk035Mono{
    .headCheck = false,
    .markerWords = 1,
    .markerRowsAway = {4, 2},
    .samples16 = Usb2OutputTraits::Samples16::tenBitsLow,
    .sensorBinning = false,
    .bin = Usb2OutputTraits::BinRule::mono,
    .colour = false,
    .greyRgb24 = false,
    .wide32 = true,
};
inline constexpr Usb2OutputTraits kUsb2Zlk035Colour{
    .headCheck = false,
    .markerWords = 1,
    .markerRowsAway = {4, 2},
    .samples16 = Usb2OutputTraits::Samples16::unchanged,
    .sensorBinning = false,
    .bin = Usb2OutputTraits::BinRule::bayer,
    .colour = true,
    .greyRgb24 = false,
    .wide32 = false,
};

inline constexpr Zlk035Row kRez035AZ{
    .info = zlk035::kMonoInfo,
    .output = {.colour = false},
    .frameOutput = &kUsb2Zlk035Mono,
    .logTag = "CCamera035M",
    .destructorTag = "~CCamera035M",
    .blanking = 61,
    .cmosClock = 30,
};

inline constexpr Zlk035Row kVed035ER{
    .info = zlk035::colourInfo(zlk035::kMonoInfo, "Zelkor VED035ER", "VED035ER",
                               zlk035::kProductColour),
    .output = {.colour = true},
    .frameOutput = &kUsb2Zlk035Colour,
    .logTag = "CCamera035C",
    .destructorTag = "~CCamera035C",
    .blanking = 61,
    .cmosClock = 30,
    .whiteBalanceAfterLoad = true,
};

inline constexpr Zlk035Row kDor030IV{
    .info = zlk035::smallInfo(zlk035::colourInfo(zlk035::kMonoInfo, "Zelkor DOR030IV", "DOR030IV",
                                                 zlk035::kProductSmall)),
    .output = {.colour = true},
    .frameOutput = &kUsb2Zlk035Colour,
    .logTag = "CCamera030C",
    .destructorTag = "~CCamera030C",
    .blanking = 94,
    .cmosClock = 24,
    .clearsRegister70 = true,
};
