#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zlk/ModelInfo.h"
#include "zlk/Usb3Capture.h"
#include "zlk/Usb3ModelTraits.h"
#include "zlk/models/ColourCameraControls.h"
#include "zlk/models/ModeSensorRow.h"

// The VEZ252AZ: a mono 2064 x 1544 sensor of 3.45 um pixels with a register map
// of its own (hold 0x3008, window 0x3310-0x3317, gain 0x3204, black level 0x3254,
// shutter line 0x308D-0x308F) on a fixed 37125 kHz clock. The FPGA times the
// frame (VMAX, line length). It has no hardware binning: bins 1 to 4 are read
// as bin x width by bin x height and binned by the frame output. Exposures reach
// 1000 s, timed by the host from 1 s on.

struct Vez252Row {
    ZlkModelInfo info;
    Usb3ModelTraits traits;
    const char* logTag = "";
    const char* destructorTag = "";
};

namespace vez252 {

inline constexpr uint16_t kProduct = 0x252A;
inline constexpr int32_t kClockKHz = 37125;
inline constexpr uint16_t kLineLength = 1440;
inline constexpr int32_t kAutoExpMaxSec = 1000;

// The sensor set-up, written by InitCamera in order (values below 0x100): entry
// 0 puts the sensor in standby, entry 1 is a 20 ms pause known by its place.
// Entries 2 (0x300D) and 20 (0x300C) are written again after the table; 0x30AF
// appears twice (entries 8 and 147). Entries 0, 1, 2, 8, 9 (0x3001 = 0xC0), 20
// and 147 are the sensor's; the registers and values of the other 190 entries
// are stand-ins of this program (the maker's are not known), as the README
// tells the user.
inline constexpr size_t kTableSize = 197;
inline constexpr size_t kWaitEntry = 1;
extern const std::array<SensorRegisterEntry, kTableSize> kInitTable;

inline constexpr ZlkControlLimits kLimits{
    .gainDefault = 200,
    .gainMax = 480,
    .gainMin = 0,
    .exposureDefault = 10000,
    .exposureMax = 1000000000,
    .exposureMin = 32,
    .gammaDefault = 50,
    .gammaMax = 100,
    .gammaMin = 1,
    .wbRedDefault = 52,
    .wbBlueDefault = 95,
    .wbMax = 99,
    .wbMin = 1,
    .brightnessDefault = 240,
    .brightnessMax = 240,
    .brightnessMin = 0,
    .bandwidthMin = 40,
    .bandwidthMax = 100,
};

inline constexpr ZlkModelInfo kInfo = mode_sensor::monoInfo({
    .longName = "Zelkor VEZ252AZ",
    .shortName = "VEZ252AZ",
    .productId = kProduct,
    .maxWidth = 2064,
    .maxHeight = 1544,
    .pixelSizeUm = 3.45,
    .bayerPattern = 0,
    .supportedBins = {1, 2, 3, 4},
    .capabilities =
        [] {
            ZlkCapabilities controls = kColourCameraControls;
            controls.hardwareBin = false;
            controls.st4 = false;
            return controls;
        }(),
    .limits = kLimits,
    .electronsPerADU = 7.92f,
    .modelValues = {10, 27, 240, 90},
});

// 1 MiB asynchronous pieces in video and snap; the stream stops with sensor
// standby 0x3000 = 1 and starts with 0x3000 = 0 and a 10 ms pause; no automatic
// white balance.
inline constexpr Usb3CaptureTraits kCapture{
    .pieceBytes = Usb3CaptureTraits::kOneMiB,
    .snapRead = Usb3SnapRead::async,
    .autoWhiteBalance = false,
    .sensorStandby = 1,
    .sensorStart = {{{0, 10}}},
    .sensorStartSteps = 1,
};

// Every bin is read unbinned and binned in software, whatever the hardware-bin
// flag says.
inline constexpr Usb3OutputTraits kOutput{
    .colour = false,
    .hardwareBinFactor = {1, Usb3OutputTraits::kTheBin, Usb3OutputTraits::kTheBin,
                          Usb3OutputTraits::kTheBin, Usb3OutputTraits::kTheBin},
    .softBin = Usb3OutputTraits::SoftBinRule::everyBin,
};

}  // namespace vez252

inline constexpr Vez252Row kVez252AZ{
    .info = vez252::kInfo,
    .traits = {.capture = vez252::kCapture, .output = vez252::kOutput},
    .logTag = "CCamera252M",
    .destructorTag = "~CCamera252M",
};
