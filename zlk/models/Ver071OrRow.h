#pragma once

#include <array>

#include "zlk/models/Ver071Row.h"

// The VER071OR-Cool: 4944 x 3284 pixels of 4.78 um, the family's first camera.

namespace ver071or {

inline constexpr uint16_t kProductId = 0x071A;

// The sensor set-up: 33 registers, written in order without pauses
// (Ver071OrInitTable.cpp). Entries 0 (0x201), 2 (0x20E), 12 (0x244), 24
// (0x298), 27 (0x2A5), 31 (0x2FA) and 32 (0x2FB) are the sensor's; the registers
// and values of the other 26 are stand-ins of this program (the maker's are not
// known), as the README tells the user.
extern const std::array<SensorRegisterEntry, 33> kInitTable;

// The readout modes, each opened by the sensor's run value (0x200) and 0x201.
inline constexpr std::array<SensorRegisterEntry, 9> kNormalReadout{{
    {0x200, 0x04},
    {0x201, 0x22},
    {0x20F, 0x20},
    {0x212, 0x02},
    {0x225, 0x40},
    {0x227, 0x1A},
    {0x228, 0x03},
    {0x229, 0x54},
    {0x28F, 0x05},
}};
inline constexpr std::array<SensorRegisterEntry, 9> kBin3Readout{{
    {0x200, 0x74},
    {0x201, 0x22},
    {0x20F, 0x60},
    {0x212, 0x06},
    {0x225, 0x30},
    {0x227, 0x18},
    {0x228, 0x03},
    {0x229, 0x14},
    {0x28F, 0x15},
}};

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
    .wbRedDefault = 60,
    .wbBlueDefault = 99,
    .wbMax = 99,
    .wbMin = 1,
    .brightnessDefault = 8,
    .brightnessMax = 80,
    .brightnessMin = 0,
    .bandwidthMin = 40,
    .bandwidthMax = 100,
};

}  // namespace ver071or

inline constexpr Ver071Row kVer071OR{
    .info = {.longName = "Zelkor VER071OR-Cool",
             .shortName = "VER071OR",
             .productId = ver071or::kProductId,
             .maxWidth = 4944,
             .maxHeight = 3284,
             .pixelSizeUm = 4.78,
             .bayerPattern = 0,
             .supportedBins = {1, 2, 3, 4},
             .capabilities = ver071::kControls,
             .limits = ver071or::kLimits,
             .electronsPerADU = 2.82f,
             .modelValues = {8, 20, 240, 65}},
    .logTag = "CCamera071C",
    .destructorTag = "~CCamera071C",
    .initTable = ver071or::kInitTable,
    .coolingDrive = 60,
    .lineLength = 585,
    .binPhase = {{{-2, 0}, {-4, -2}}},
    .normal = {.registers = ver071or::kNormalReadout,
               .fpgaRegister6 = 1,
               .minLineLength = 585,
               .streamValue = 0x04,
               .output8Bit = 1,
               .output16Bit = 0x11},
    .hardwareBin3 = {.registers = ver071or::kBin3Readout,
                     .fpgaRegister6 = 1,
                     .minLineLength = 310,
                     .streamValue = 0x74,
                     .output8Bit = 0,
                     .output16Bit = 0x10},
    .hardwareBin3RowFactor = 3,
    .extraRowsRead = 4,
    .window = {.column = 8, .columnHardwareBin3 = 4, .row = 58, .rowHardwareBin3 = 52},
    .blackHigh = 0x220,
    .blackLow = 0x21F,
    .gain = {.red = 0x22C,
             .blue = 0x230,
             .green = 0x232,
             .greenCopy = 0x22E,
             .redAsNibbles = true,
             .analogLimit = 240,
             .analogLimitHardwareBin3 = 180},
    .frameExtraLines = 18,
    .rateUsb3 = 325643.0f,
    .longExposure = {.lineLength = 0x124, .leadMs = 100},
};
