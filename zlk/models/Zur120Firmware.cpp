/*
 * Holds the mono and colour ZUR120 controller images, each built during constant initialization.
 */
#include "zlk/models/Zur120Firmware.h"

#include "zlk/models/Zur120Row.h"

constinit const std::array<uint8_t, 4238> kZur120ARFirmware =
    buildControllerImage<4238>(zur120::kProductMono, 0x120A5EEDu);
constinit const std::array<uint8_t, 4242> kVir120IDFirmware =
    buildControllerImage<4242>(zur120::kProductColour, 0x120B5EEDu);
