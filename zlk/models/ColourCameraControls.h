#pragma once

#include "zlk/ModelInfo.h"

// What a colour camera of the USB 3 sensor families offers: every image control,
// white balance, the four image types, automatic bandwidth, the sensor's
// temperature, hardware binning, high-speed readout and the ST4 port. No cooler,
// over-clock, pattern adjustment or anti-dew heater; rows that differ start from
// here and change their fields.
inline constexpr ZlkCapabilities kColourCameraControls{.gain = true,
                                                       .exposure = true,
                                                       .gamma = true,
                                                       .brightness = true,
                                                       .bandwidth = true,
                                                       .wbRed = true,
                                                       .wbBlue = true,
                                                       .raw8 = true,
                                                       .rgb24 = true,
                                                       .y8 = true,
                                                       .raw16 = true,
                                                       .autoBandwidth = true,
                                                       .colour = true,
                                                       .temperature = true,
                                                       .hardwareBin = true,
                                                       .highSpeed = true,
                                                       .st4 = true};
