#pragma once

#include "zlk/models/Var094Tables.h"
#include "zlk/models/Ver071Row.h"
#include "zlk/models/Zod128Row.h"

// The VAR094AD: 7376 x 4928 pixels of 4.88 um. Its gain, black level, window
// columns and limits are the ZOD128IZ's; it has no HighSpeed readout, two
// readout sets (Var094Tables.h), a frame of the sensor rows plus 14 lines, a
// first row 24 below the window's in both readouts, and under hardware bin 3
// the sensor reads two rows for every row the FPGA delivers.

namespace var094 {

inline constexpr uint16_t kProductId = 0x094A;

}  // namespace var094

inline constexpr Ver071Row kVar094AD = [] {
    Ver071Row row = kZod128IZ;
    row.info.longName = "Zelkor VAZ094AV-Ezev";
    row.info.shortName = "VAR094AD";
    row.info.productId = var094::kProductId;
    row.info.maxWidth = 7376;
    row.info.maxHeight = 4928;
    row.info.pixelSizeUm = 4.88;
    row.info.capabilities = ver071::kControls;
    row.logTag = "CCamera094C";
    row.destructorTag = "~CCamera094C";
    row.initTable = var094::kPowerUpSet;
    row.lineLength = 858;
    row.normal = var094::kNormalMode;
    row.hardwareBin3 = var094::kBin3Mode;
    row.highSpeed = {};
    row.hasHighSpeedReadout = false;
    row.hardwareBin3RowFactor = 2;
    row.extraRowsRead = 2;
    row.window.rowHardwareBin3 = 24;
    row.frameExtraLines = 14;
    row.rateLogOnDeliveredRows = true;
    row.longExposure = {.lineLength = 0x1AD, .leadMs = 200};
    return row;
}();
