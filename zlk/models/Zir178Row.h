#pragma once

#include <cstdint>

#include "zlk/ModelInfo.h"
#include "zlk/Usb3Capture.h"
#include "zlk/Usb3ModelTraits.h"
#include "zlk/models/ColourCameraControls.h"
#include "zlk/models/RowTwins.h"

// The ZIR178 sensor family: a 3096 x 2080 sensor of 2.4 um pixels behind a USB 3
// controller and FPGA, as the RAR178ER (colour), its cooled twin and the two mono
// ZEV178OV cameras. Each camera is one constexpr row; the operations they share
// are written once in Camera178.h.

// One readout mode of the sensor: the shortest line it allows and the registers
// that select it.
struct Zir178Readout {
    uint16_t minLineLength = 0;
    uint8_t sensor300D = 0;
    uint8_t sensor3059 = 0;
    // FPGA register 10, output mode, for 8-bit and for 16-bit frames.
    uint8_t fpgaMode8 = 0;
    uint8_t fpgaMode16 = 0;
};

struct Zir178Row {
    ZlkModelInfo info;
    // How frames are captured and turned into images.
    Usb3ModelTraits traits;
    Usb3CaptureHooks hooks = kUsb3DefaultHooks;
    // Log tags of the camera object's constructor and destructor.
    const char* logTag = "";
    const char* destructorTag = "";

    // Sensor clocks in kHz: the constructor's, full speed, and the slower one the
    // sensor's own 2 x 2 binning needs.
    int32_t clockKHz = 6750;
    int32_t fastClockKHz = 27000;
    int32_t binnedClockKHz = 6750;
    // Clock register values for the two clocks.
    uint8_t fastClockValue = 48;
    uint8_t binnedClockValue = 50;
    // Line length (clock ticks a line) at construction, and the shortest line
    // before SetBitDepth picks a readout.
    uint16_t lineLength = 420;
    uint16_t initialMinLineLength = 420;
    // Bandwidth in percent at construction, whether it starts automatic, and
    // what automatic bandwidth chooses on a USB 3 and a USB 2 host.
    int32_t bandwidthPercent = 80;
    bool autoBandwidth = true;
    int32_t autoBandwidthUsb3 = 60;
    int32_t autoBandwidthUsb2 = 80;
    // Bytes per second per percent of bandwidth / 10, on USB 3 and USB 2 hosts.
    double rateUsb3 = 385000;
    double rateUsb2 = 43000;
    int32_t autoGainMax = 255;

    // SetBitDepth's readouts: high speed (8-bit, no sensor binning), the
    // sensor's 2 x 2 binning, and the normal one.
    Zir178Readout highSpeedReadout{210, 0, 0, 0, 0};
    Zir178Readout binnedReadout{73, 9, 2, 1, 17};
    Zir178Readout normalReadout{419, 2, 2, 1, 17};

    // Exposure timing: lines a frame has beyond the window, the extra lines of
    // the sensor's binning, and the fixed part of the exposure (us) for 8-bit and
    // 16-bit readout.
    int32_t blankLines = 28;
    int32_t binnedExtraLines = 16;
    float exposureOffset8 = 0.36f;
    float exposureOffset16 = 0.28f;
    // Gain steps taken by the analogue stage before the remainder goes to the
    // fine gain register.
    int32_t analogueGainStep = 30;
};

namespace zir178 {

inline constexpr uint16_t kProductColour = 0x178A;
inline constexpr uint16_t kProductColourCool = 0x178B;
inline constexpr uint16_t kProductMono = 0x178C;
inline constexpr uint16_t kProductMonoCool = 0x178D;

// Bin 2 with hardware binning is binned by the sensor alone (factor 1), bin 4
// by the sensor 2 x 2 and the output the rest (factor 2), bin 3 by the output.
// The sensor's first row is not image: the output replaces it.
inline constexpr Usb3OutputTraits kColourOutput{
    .colour = true,
    .hardwareBinFactor = {1, 1, 1, Usb3OutputTraits::kTheBin, 2},
    .copyFirstRow = true};
inline constexpr Usb3OutputTraits kMonoOutput{
    .colour = false,
    .hardwareBinFactor = {1, 1, 1, Usb3OutputTraits::kTheBin, 2},
    .copyFirstRow = true};

inline constexpr ZlkControlLimits kLimits{
    .gainDefault = 210,
    .gainMax = 510,
    .gainMin = 0,
    .exposureDefault = 10000,
    .exposureMax = 2000000000,
    .exposureMin = 32,
    .gammaDefault = 50,
    .gammaMax = 100,
    .gammaMin = 1,
    .wbRedDefault = 70,
    .wbBlueDefault = 90,
    .wbMax = 99,
    .wbMin = 1,
    .brightnessDefault = 10,
    .brightnessMax = 600,
    .brightnessMin = 0,
    .bandwidthMin = 40,
    .bandwidthMax = 100,
};

inline constexpr ZlkModelInfo kColourInfo{
    .longName = "Zelkor RAR178ER",
    .shortName = "RAR178ER",
    .productId = kProductColour,
    .maxWidth = 3096,
    .maxHeight = 2080,
    .pixelSizeUm = 2.4,
    .bayerPattern = 0,
    .supportedBins = {1, 2, 3, 4},
    .capabilities = kColourCameraControls,
    .limits = kLimits,
    .electronsPerADU = 0.916f,
    .modelValues = {25, 25, 270, 340},
};

using row_twins::monoInfo;
using row_twins::twin;

constexpr Zir178Row monoTwin(Zir178Row row, const char* longName, const char* shortName,
                             uint16_t productId, const char* logTag, const char* destructorTag) {
    row = twin(row, longName, shortName, productId, logTag, destructorTag);
    row.info = monoInfo(row.info);
    row.traits.capture.autoWhiteBalance = false;
    row.traits.output = kMonoOutput;
    return row;
}

// The cooled twin of a row: its base adds the cooler's controls.
constexpr Zir178Row cooled(Zir178Row row) {
    row.info.capabilities.cooler = true;
    return row;
}

}  // namespace zir178

// The RAR178ER: colour, uncooled.
inline constexpr Zir178Row kRar178ER{
    .info = zir178::kColourInfo,
    .traits = {.capture = {}, .output = zir178::kColourOutput},
    .logTag = "CCamera178C",
    .destructorTag = "~CCamera178C",
};

// Its twins. The cooled ones add the cooler's controls through their base class.
inline constexpr Zir178Row kRar178ERCool = zir178::cooled(
    zir178::twin(kRar178ER, "VAR EZO178DI-Vazu", "RAR178ER-C", zir178::kProductColourCool,
                 "CCamera178C_Cool", "~CCamera178C_Cool"));
inline constexpr Zir178Row kZev178OV = zir178::monoTwin(
    kRar178ER, "ZUZ IZI178RU", "ZEV178OV", zir178::kProductMono, "CCamera178M", "~CCamera178M");
inline constexpr Zir178Row kZev178OVCool =
    zir178::cooled(zir178::twin(kZev178OV, "ZUR EDE178DA-Dudi", "ZEV178OV-C",
                                zir178::kProductMonoCool, "CCamera178M_Cool", "~CCamera178M_Cool"));
