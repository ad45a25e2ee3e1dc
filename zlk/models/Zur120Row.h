#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "zlk/ModelInfo.h"
#include "zlk/Usb2Capture.h"
#include "zlk/Usb2OutputTraits.h"
#include "zlk/Usb3OutputTraits.h"
#include "zlk/models/ControllerImage.h"

// The ZUR120 sensor family: a 1280 x 960 sensor of 3.75 um pixels behind a USB 2
// controller without FPGA, as the ZUR120AR (mono) and its colour twin VIR120ID.
// Each camera is one constexpr row; the operations they share are written once in
// Camera120.h. The clock, clock-choice and gain tables are data here.

// One pixel clock: the key (MHz) and its four clock register values. Register
// 0x302E doubles without high-speed mode, which halves the clock.
struct Zur120Clock {
    int32_t keyMHz;
    uint16_t reg302C;
    uint16_t reg302A;
    uint16_t reg302EHighSpeed;
    uint16_t reg302ENormal;
    uint16_t reg3030;
};

// The clock for a readout of up to `columns` sensor columns (bin x width), for
// 8-bit and for 16-bit output.
struct Zur120ClockChoice {
    int32_t columns;
    int32_t clock8;
    int32_t clock16;
};

// One band of gains up to `gainMax`: the column-gain bits of 0x30B0 and the gain
// value `factor` x g + `offset`.
struct Zur120GainBand {
    int32_t gainMax;
    uint16_t columnBits;
    int32_t factor;
    int32_t offset;
};

// Where the gain goes: the global gain register (mono), or the four colour gain
// registers, red and blue scaled by the white balance (colour).
enum class Zur120GainTarget : uint8_t { globalGain, colourGains };

// The sensor's registers and stream-control values, for every camera of the
// sensor on either controller.
namespace zur120::reg {
inline constexpr uint16_t kRowStart = 0x3002;
inline constexpr uint16_t kColumnStart = 0x3004;
inline constexpr uint16_t kRowEnd = 0x3006;
inline constexpr uint16_t kColumnEnd = 0x3008;
inline constexpr uint16_t kFrameLines = 0x300A;
inline constexpr uint16_t kLineLength = 0x300C;
inline constexpr uint16_t kExposure = 0x3012;
inline constexpr uint16_t kStreamControl = 0x301A;
inline constexpr uint16_t kBlackLevel = 0x301E;
inline constexpr uint16_t kClockA = 0x302C;
inline constexpr uint16_t kClockB = 0x302A;
inline constexpr uint16_t kClockC = 0x302E;
inline constexpr uint16_t kClockD = 0x3030;
inline constexpr uint16_t kGreen1Gain = 0x3056;
inline constexpr uint16_t kBlueGain = 0x3058;
inline constexpr uint16_t kRedGain = 0x305A;
inline constexpr uint16_t kGreen2Gain = 0x305C;
inline constexpr uint16_t kGlobalGain = 0x305E;
inline constexpr uint16_t kGainRange = 0x30B0;
inline constexpr uint16_t kTemperature = 0x30B2;

inline constexpr uint16_t kStreamOff = 0x10D8;
inline constexpr uint16_t kStreamOn = 0x10DC;
inline constexpr uint16_t kStreamClockChange = 0x10DA;
inline constexpr uint16_t kSlowGainRange = 0x5300;
}  // namespace zur120::reg

class CCameraBase;

namespace zur120 {
// The capture routine's clock choice when it leaves long-exposure mode at a short
// exposure: the camera's SelectCMOSClk (Camera120.cpp).
void selectClockMono(CCameraBase& camera);
void selectClockColour(CCameraBase& camera);

constexpr Usb2CaptureHooks captureHooks(void (*selectClock)(CCameraBase&)) {
    Usb2CaptureHooks hooks = kUsb2DefaultHooks;
    hooks.selectClock = selectClock;
    return hooks;
}
}  // namespace zur120

struct Zur120Row {
    ZlkModelInfo info;
    Usb3OutputTraits output;
    // The USB 2 capture routine's row, and the frame output of GetImage.
    Usb2CaptureRow capture;
    const Usb2OutputTraits* frameOutput = nullptr;
    // Log tags of the camera object's constructor and destructor.
    const char* logTag = "";
    const char* destructorTag = "";
    // The controller's RAM image the user supplies, downloaded at every open.
    ControllerImageFile firmware;
    Zur120GainTarget gainTarget = Zur120GainTarget::globalGain;
    std::span<const Zur120GainBand> gainBands;

    // Values at construction.
    int32_t cmosClock = 50;
    uint16_t lineLength = 1650;
    int32_t bandwidthPercent = 80;
    bool autoBandwidth = true;
    bool highSpeed = true;
};

namespace zur120 {

inline constexpr uint16_t kProductMono = 0x120A;
inline constexpr uint16_t kProductColour = 0x120B;

// The slowest clock: exposures above kSlowClockFromUs and the long-exposure mode.
inline constexpr int32_t kSlowClock = 24;
inline constexpr uint64_t kSlowClockFromUs = 100001;
// Automatic bandwidth starts at this percentage.
inline constexpr int32_t kAutoBandwidth = 80;
// Line length limits, and the lines a frame has beyond the window.
inline constexpr int32_t kMinLineLength = 1390;
inline constexpr int32_t kMaxLineLength = 0x2FFF;
inline constexpr int32_t kBlankLines = 26;
// Bytes per microsecond the controller moves at 100 %.
inline constexpr int32_t kBytesPerUs = 42;

// Exposure lines at `clockMHz`: (clock x us - 26) / lineLength, in unsigned 64
// bits (a line length of 0 counts as 1).
constexpr uint64_t exposureLines(int32_t clockMHz, uint64_t us, uint32_t lineLength) {
    return (static_cast<uint64_t>(clockMHz) * us - kBlankLines) /
           (lineLength > 0 ? lineLength : 1u);
}

// The gain value of `gain` in `bands` (the last band above them all), and in
// `columnBits` the band's bits of 0x30B0 over its base: 0x5300 on the slowest
// clock, else 0x1300.
inline int32_t gainValue(std::span<const Zur120GainBand> bands, int32_t gain, bool slowClock,
                         uint16_t* columnBits) {
    const Zur120GainBand* band = &bands.back();
    for (const Zur120GainBand& row : bands) {
        if (gain <= row.gainMax) {
            band = &row;
            break;
        }
    }
    const uint16_t base = slowClock ? 0x5300 : 0x1300;
    *columnBits = base | band->columnBits;
    return band->factor * gain + band->offset;
}

inline constexpr std::array<Zur120Clock, 11> kClocks{{
    {6, 16, 4, 2, 4, 16},
    {25, 2, 8, 3, 6, 25},
    {27, 2, 10, 2, 4, 23},
    {31, 2, 8, 6, 12, 63},
    {33, 2, 8, 6, 12, 66},
    {40, 2, 8, 3, 6, 40},
    {50, 1, 8, 3, 6, 25},
    {55, 1, 10, 2, 4, 23},
    {62, 1, 8, 6, 12, 63},
    {66, 1, 8, 6, 12, 66},
    {80, 1, 8, 6, 12, 80},
}};

// Wider readouts fall into the last row.
inline constexpr std::array<Zur120ClockChoice, 6> kClockChoice{{
    {320, 80, 80},
    {480, 80, 50},
    {800, 80, 40},
    {960, 66, 33},
    {1024, 62, 31},
    {1280, 50, 25},
}};

inline constexpr std::array<Zur120GainBand, 6> kMonoGain{{
    {15, 0x00, 2, 32},
    {31, 0x10, 2, 0},
    {47, 0x20, 2, -32},
    {63, 0x30, 2, -64},
    {79, 0x30, 4, -192},
    {100, 0x30, 6, -352},
}};

inline constexpr std::array<Zur120GainBand, 4> kColourGain{{
    {15, 0x00, 2, 32},
    {31, 0x10, 2, 0},
    {47, 0x20, 2, -32},
    {100, 0x30, 2, -64},
}};

inline constexpr ZlkControlLimits kLimits{
    .gainDefault = 50,
    .gainMax = 100,
    .gainMin = 0,
    .exposureDefault = 33000,
    .exposureMax = 2000000000,
    .exposureMin = 64,
    .gammaDefault = 50,
    .gammaMax = 100,
    .gammaMin = 1,
    .wbRedDefault = 52,
    .wbBlueDefault = 95,
    .wbMax = 100,
    .wbMin = 1,
    .brightnessDefault = 0,
    .brightnessMax = 20,
    .brightnessMin = 0,
    .bandwidthMin = 40,
    .bandwidthMax = 100,
};

inline constexpr ZlkModelInfo kMonoInfo{
    .longName = "Zelkor ZUR120AR",
    .shortName = "ZUR120AR",
    .productId = kProductMono,
    .maxWidth = 1280,
    .maxHeight = 960,
    .pixelSizeUm = 3.75,
    .bayerPattern = 0,
    .supportedBins = {1, 2},
    .capabilities = {.gain = true,
                     .exposure = true,
                     .gamma = true,
                     .brightness = true,
                     .bandwidth = true,
                     .raw8 = true,
                     .raw16 = true,
                     .autoBandwidth = true,
                     .temperature = true,
                     .highSpeed = true,
                     .st4 = true},
    .limits = kLimits,
    .electronsPerADU = 3.712f,
    .usb3Camera = false,
    .modelValues = {2, 5, 48, 9},
};

constexpr ZlkModelInfo colourInfo(ZlkModelInfo info) {
    info.longName = "Zelkor VIR120ID";
    info.shortName = "VIR120ID";
    info.productId = kProductColour;
    info.bayerPattern = 2;
    info.capabilities.wbRed = true;
    info.capabilities.wbBlue = true;
    info.capabilities.rgb24 = true;
    info.capabilities.y8 = true;
    info.capabilities.colour = true;
    return info;
}

}  // namespace zur120

// The ZUR120AR: mono.
inline constexpr Zur120Row kZur120AR{
    .info = zur120::kMonoInfo,
    .output = {.colour = false},
    .capture = {.traits = {}, .hooks = zur120::captureHooks(zur120::selectClockMono)},
    .frameOutput = &kUsb2Duz120Mono,
    .logTag = "CCamera120M",
    .destructorTag = "~CCamera120M",
    .firmware = {.fileName = "zlk-zur120ar-firmware.bin", .bytes = 4238},
    .gainTarget = Zur120GainTarget::globalGain,
    .gainBands = zur120::kMonoGain,
};

// The VIR120ID: the same sensor with a Bayer filter; gain and white balance go to
// the colour gain registers.
inline constexpr Zur120Row kVir120ID{
    .info = zur120::colourInfo(zur120::kMonoInfo),
    .output = {.colour = true},
    // Slow frames also step the white balance.
    .capture = {.traits = {.autoWhiteBalance = true},
                .hooks = zur120::captureHooks(zur120::selectClockColour)},
    .frameOutput = &kUsb2Duz120Colour,
    .logTag = "CCamera120C",
    .destructorTag = "~CCamera120C",
    .firmware = {.fileName = "zlk-vir120id-firmware.bin", .bytes = 4242},
    .gainTarget = Zur120GainTarget::colourGains,
    .gainBands = zur120::kColourGain,
};
