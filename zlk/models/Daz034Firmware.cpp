/*
 * Defines the DAZ034AZ's 4346-byte controller image, built at compile time (constinit).
 */
#include "zlk/models/Daz034Row.h"
#include "zlk/models/Zur120Firmware.h"

constinit const std::array<uint8_t, 4346> kDaz034AZFirmware =
    buildControllerImage<4346>(daz034::kProduct, 0x034B7A11u);
