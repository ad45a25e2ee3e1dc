#pragma once

#include "zlk/models/Ver071Row.h"
#include "zlk/models/Zod128Tables.h"

// The ZOD128IZ: 6032 x 4032 pixels of 5.97 um, the large cooled colour camera
// with a HighSpeed readout. Beside the VER071OR-Cool it has its own power-up
// set (no cooler-table limit at set-up), three readout sets (Zod128Tables.h),
// gain codes in the 0x222-0x229 registers (the red code whole), the black level
// in 0x216-0x217, and a frame of the sensor rows plus 24 lines; under hardware
// bin 3 the sensor reads as many rows as the FPGA delivers.

namespace zod128 {

inline constexpr uint16_t kProductId = 0x128A;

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
    .brightnessDefault = 10,
    .brightnessMax = 100,
    .brightnessMin = 0,
    .bandwidthMin = 40,
    .bandwidthMax = 100,
};

inline constexpr ZlkCapabilities kControls = [] {
    ZlkCapabilities controls = ver071::kControls;
    controls.highSpeed = true;
    return controls;
}();

}  // namespace zod128

inline constexpr Ver071Row kZod128IZ{
    .info = {.longName = "Zelkor ZID128IV-Azaz",
             .shortName = "ZOD128IZ",
             .productId = zod128::kProductId,
             .maxWidth = 6032,
             .maxHeight = 4032,
             .pixelSizeUm = 5.97,
             .bayerPattern = 0,
             .supportedBins = {1, 2, 3, 4},
             .capabilities = zod128::kControls,
             .limits = zod128::kLimits,
             .electronsPerADU = 1.0f,
             .modelValues = {10, 21, 240, 50}},
    .logTag = "CCamera128C",
    .destructorTag = "~CCamera128C",
    .initTable = zod128::kPowerUpSet,
    .coolingDrive = 0,
    .lineLength = 706,
    .binPhase = {{{-4, 0}, {-4, 0}}},
    .normal = zod128::kNormalMode,
    .hardwareBin3 = zod128::kBin3Mode,
    .highSpeed = zod128::kHighSpeedMode,
    .hasHighSpeedReadout = true,
    .hardwareBin3RowFactor = 1,
    .extraRowsRead = 4,
    .window = {.column = 4, .columnHardwareBin3 = 2, .row = 24, .rowHardwareBin3 = 26},
    .blackHigh = 0x217,
    .blackLow = 0x216,
    .gain = {.red = 0x222,
             .blue = 0x226,
             .green = 0x228,
             .greenCopy = 0x224,
             .redAsNibbles = false,
             .analogLimit = 240,
             .analogLimitHardwareBin3 = 240},
    .frameExtraLines = 24,
    .rateUsb3 = 333333.0f,
    .longExposure = {.lineLength = 0x161, .leadMs = 200},
};
