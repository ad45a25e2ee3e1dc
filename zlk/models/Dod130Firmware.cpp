/*
 * Defines the DOD130UZ's 4299-byte controller image, built at compile time (constinit).
 */
#include "zlk/models/Dod130Row.h"
#include "zlk/models/Zur120Firmware.h"

constinit const std::array<uint8_t, 4299> kDod130UZFirmware =
    buildControllerImage<4299>(dod130::kProduct, 0x130A5EEDu);
