#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "zlk/models/ModeSensorRow.h"

// A readout mode of a sensor that switches modes by sending a whole register set
// (the large cooled colour cameras): the set, the FPGA's readout value (register
// 6), the shortest line the mode allows, the operating value of sensor register
// 0x200 that starts the stream in it, and the FPGA output mode (register 10) for
// 8-bit and 16-bit samples. A mode chosen only for 8-bit output has no 16-bit
// value.
struct SensorReadoutMode {
    const char* name = "";
    std::span<const SensorRegisterEntry> set;
    uint8_t fpgaReadout = 0;
    int32_t minLineLength = 0;
    uint8_t streamStart = 0;
    uint8_t output8Bit = 0;
    std::optional<uint8_t> output16Bit;
};
