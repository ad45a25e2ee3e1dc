#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zlk/ModelInfo.h"
#include "zlk/Usb3Capture.h"
#include "zlk/Usb3ModelTraits.h"
#include "zlk/models/ColourCameraControls.h"
#include "zlk/models/ModeSensorRow.h"

// The RID174 sensor: 1936 x 1216 pixels of 5.86 um, 8-bit registers at 16-bit
// addresses (0x0200-0x0831), behind a USB 3 controller and an FPGA; the DOD174IV
// (colour), the ZOR174OR (mono) and their cooled twins.
//
// One camera serves two controller generations, told apart by the controller's
// firmware version: below 0x12 the sensor times the frame itself (VMAX and line
// length in sensor registers, the stream switched by its master start), from
// 0x12 on the FPGA does (VMAX and line length in FPGA registers, the stream
// switched by FPGA register 0, long exposures gated by FPGA register 11). What
// differs between them is a Rid174Generation row; the operations
// (Rid174Family.h) read the version whenever they run.

namespace rid174 {

inline constexpr uint16_t kProductColour = 0x174A;
inline constexpr uint16_t kProductMono = 0x174B;
inline constexpr uint16_t kProductColourCool = 0x174C;
inline constexpr uint16_t kProductMonoCool = 0x174D;

// Controllers from this firmware version on time the frame in the FPGA.
inline constexpr uint8_t kFpgaTimingFirmware = 0x12;

// The sensor set-up, written by InitCamera in order. Entry 0 puts the sensor in
// standby, entry 1 is a 20 ms pause known by its place, entries 2 to 30 are
// 8-bit registers. The clock (0x292, 0x294) and the ADC mode (0x2BC, 0x2BF,
// 0x2C0, 0x412, 0x413, 0x41A, 0x568, 0x575) are written again later.
// Entries 0, 1, 3, 8, 9, 12, 24, 29 and 30 are the sensor's. The registers and
// values of entries 2, 4-7, 10, 11, 15-17, 21-23 and 26-28 are stand-ins of this
// program (the maker's are not known), as the README tells the user; so are the
// values of the ADC entries 13, 14, 18-20 and 25, taken from the 12-bit set
// below, which SetBitDepth writes again before any frame.
inline constexpr size_t kWaitEntry = 1;
inline constexpr std::array<SensorRegisterEntry, 31> kInitTable{{
    {0x200, 0x01}, {mode_sensor::kWaitRegister, 20},
    {0x204, 0x04}, {0x228, 0x30},
    {0x23C, 0x2E}, {0x23D, 0x01},
    {0x25E, 0x1A}, {0x27A, 0x63},
    {0x292, 0x20}, {0x294, 0x20},
    {0x2A4, 0x0B}, {0x2B0, 0x71},
    {0x2BC, 0x10}, {0x2BF, 0x20},
    {0x2C0, 0x02}, {0x2E8, 0x3C},
    {0x30E, 0x00}, {0x35A, 0x85},
    {0x412, 0x20}, {0x413, 0x20},
    {0x41A, 0x08}, {0x4A2, 0x19},
    {0x4B6, 0xD4}, {0x50C, 0x47},
    {0x568, 0x11}, {0x575, 0x0F},
    {0x61E, 0x96}, {0x6C4, 0x2B},
    {0x7A8, 0x5E}, {0x830, 0xAF},
    {0x831, 0x10},
}};

// The ADC modes, each written as one set: the 10-bit ADC (8-bit output in
// HighSpeed mode) and the 12-bit ADC (everything else).
inline constexpr std::array<SensorRegisterEntry, 12> kAdc10Bit{{
    {0x21C, 0x10},
    {0x214, 0x00},
    {0x2BC, 0x30},
    {0x2BF, 0x40},
    {0x2C0, 0x01},
    {0x2C6, 0x01},
    {0x2D2, 0x05},
    {0x412, 0x40},
    {0x413, 0x40},
    {0x41A, 0x0F},
    {0x568, 0x22},
    {0x575, 0x0B},
}};
inline constexpr std::array<SensorRegisterEntry, 12> kAdc12Bit{{
    {0x21C, 0x11},
    {0x214, 0x01},
    {0x2BC, 0x10},
    {0x2BF, 0x20},
    {0x2C0, 0x02},
    {0x2C6, 0x03},
    {0x2D2, 0x0F},
    {0x412, 0x20},
    {0x413, 0x20},
    {0x41A, 0x08},
    {0x568, 0x11},
    {0x575, 0x0F},
}};

// One rung of a long-exposure ladder: exposures below `belowUs` take this line
// length.
struct LineRung {
    uint64_t belowUs = 0;
    uint16_t lineLength = 0;
};
inline constexpr uint64_t kAnyExposure = UINT64_MAX;

// What one controller generation times and where.
struct Rid174Generation {
    const char* name = "";
    // The FPGA holds the frame timing (VMAX, line length) and the stream, and
    // triggers long exposures; otherwise the sensor does.
    bool fpgaTimed = false;
    // The timing clock (kHz) and, where long exposures slow it, that clock.
    int32_t clockKHz = 0;
    int32_t longClockKHz = 0;
    // The shortest line of the 10-bit ADC (HighSpeed, 8-bit) and of the 12-bit one.
    int32_t minLineHighSpeed = 0;
    int32_t minLineNormal = 0;
    // Exposures from here on are taken in long-exposure mode.
    uint64_t longFromUs = 0;
    // VMAX: first register, bytes, largest value; the line length's first
    // register (two bytes). In the FPGA or the sensor as fpgaTimed says.
    uint16_t frameLinesRegister = 0;
    int frameLinesBytes = 0;
    uint32_t maxFrameLines = 0;
    uint16_t lineLengthRegister = 0;
    // The FPGA register that takes the output mode.
    uint16_t outputModeRegister = 0;
    // Line lengths in long-exposure mode, by exposure; the last rung takes any.
    std::array<LineRung, 6> ladder{};
    // The longest exposure the frame length can hold: a row's longer maximum is
    // cut to it.
    uint64_t maxExposureUs = 0;
};

inline constexpr Rid174Generation kSensorTiming{
    .name = "sensor timing",
    .fpgaTimed = false,
    .clockKHz = 74250,
    .longClockKHz = 13920,
    .minLineHighSpeed = 360,
    .minLineNormal = 462,
    .longFromUs = 400000,
    .frameLinesRegister = 0x217,
    .frameLinesBytes = 2,
    .maxFrameLines = 0xFFFF,
    .lineLengthRegister = 0x21A,
    .outputModeRegister = 1,
    .ladder = {{{9000000, 2048},
                {18000000, 4096},
                {36000000, 8192},
                {72000000, 16384},
                {144000000, 32768},
                {kAnyExposure, 0xFFFF}}},
    // 0xFFFF lines of the longest line (0xFFFF clocks at 13.92 MHz) last about
    // 308.5 s: 300 s, as the uncooled models.
    .maxExposureUs = 300000000,
};

inline constexpr Rid174Generation kFpgaTiming{
    .name = "FPGA timing",
    .fpgaTimed = true,
    .clockKHz = 37125,
    .longClockKHz = 37125,
    .minLineHighSpeed = 181,
    .minLineNormal = 230,
    .longFromUs = 4000000,
    .frameLinesRegister = 16,
    .frameLinesBytes = 3,
    .maxFrameLines = 0xFFFFFF,
    .lineLengthRegister = 19,
    .outputModeRegister = 10,
    .ladder = {{{100000000, 5376}, {kAnyExposure, 36864}}},
    .maxExposureUs = kAnyExposure,
};

// The generation of a controller with this firmware version.
constexpr const Rid174Generation& generationOf(uint8_t firmware) {
    return firmware >= kFpgaTimingFirmware ? kFpgaTiming : kSensorTiming;
}

// The line length of a long exposure of `us`.
constexpr uint16_t longLineLength(const Rid174Generation& g, uint64_t us) {
    for (const LineRung& rung : g.ladder) {
        if (us < rung.belowUs) {
            return rung.lineLength;
        }
    }
    return g.ladder.back().lineLength;
}

inline constexpr ZlkControlLimits kLimits{
    .gainDefault = 200,
    .gainMax = 400,
    .gainMin = 0,
    .exposureDefault = 10000,
    .exposureMax = 300000000,
    .exposureMin = 32,
    .gammaDefault = 50,
    .gammaMax = 100,
    .gammaMin = 1,
    .wbRedDefault = 60,
    .wbBlueDefault = 99,
    .wbMax = 99,
    .wbMin = 1,
    .brightnessDefault = 1,
    .brightnessMax = 240,
    .brightnessMin = 0,
    .bandwidthMin = 40,
    .bandwidthMax = 100,
};

// No hardware bin: a HardwareBin flag from the settings is cleared on load.
inline constexpr ZlkModelInfo kColourInfo{
    .longName = "Zelkor DOD174IV",
    .shortName = "DOD174IV",
    .productId = kProductColour,
    .maxWidth = 1936,
    .maxHeight = 1216,
    .pixelSizeUm = 5.86,
    .bayerPattern = 0,
    .supportedBins = {1, 2},
    .capabilities =
        [] {
            ZlkCapabilities controls = kColourCameraControls;
            controls.hardwareBin = false;
            return controls;
        }(),
    .limits = kLimits,
    .electronsPerADU = 7.92f,
    .modelValues = {10, 27, 240, 90},
};

// Stream, long exposure and reconnection are the family's hooks; the frame
// comes in 1 MiB pieces in video and in one read with the plain time-out in a
// snap; a partial read is logged twice; a camera lost during a long exposure is
// opened again.
inline constexpr Usb3CaptureTraits kCapture{
    .pieceBytes = Usb3CaptureTraits::kOneMiB,
    .snapRead = Usb3SnapRead::syncPlain,
    .logsPartialReadTwice = true,
    .reconnectsAfterLongExposureLoss = true,
};

// The family's capture hooks (Rid174Family.cpp). The stream: the sensor's (or
// with FPGA timing the FPGA's) stop, the routine placing the controller's stop
// command as for the common model (first as a run starts, last in a stall reset
// and at its end); the controller's start command, then the sensor's start.
void stopSensorStream(CCameraBase& camera);
void startSensorStream(CCameraBase& camera);
void stopStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
void startStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
// The host-timed exposure: with FPGA timing between the rise and fall of FPGA
// register 11, with sensor timing without a trigger (the sensor ends it); then
// one read of the frame with the waiting time and a second more.
UsbTransfer longExposure(CCameraBase& camera, const Usb3CaptureTraits& traits,
                         std::span<uint8_t> frame, int64_t* timeoutMs);

inline constexpr Usb3CaptureHooks kHooks = [] {
    Usb3CaptureHooks hooks = kUsb3DefaultHooks;
    hooks.stopStream = stopStream;
    hooks.startStream = startStream;
    hooks.longExposure = longExposure;
    return hooks;
}();

}  // namespace rid174

struct Rid174Row {
    ZlkModelInfo info;
    Usb3ModelTraits traits;
    Usb3CaptureHooks hooks = rid174::kHooks;
    const char* logTag = "";
    const char* destructorTag = "";
};

namespace rid174 {

// The mono twin: no colour, white balance, RGB24 or Y8; no automatic white
// balance in the capture.
constexpr Rid174Row monoTwin(Rid174Row row) {
    row.info = mode_sensor::monoInfo(row.info);
    row.info.longName = "Zelkor ZOR174OR";
    row.info.shortName = "ZOR174OR";
    row.info.productId = kProductMono;
    row.info.bayerPattern = 2;
    row.info.limits.wbRedDefault = 52;
    row.info.limits.wbBlueDefault = 95;
    row.traits.capture.autoWhiteBalance = false;
    row.traits.output = kUsb3MonoOutput;
    row.logTag = "CCamera174M";
    row.destructorTag = "~CCamera174M";
    return row;
}

// A cooled twin: its base (CCameraCool, no anti-dew heater) adds the cooler's
// controls; exposures up to 2000 s.
constexpr Rid174Row cooled(Rid174Row row, const char* longName, const char* shortName,
                           uint16_t productId, const char* logTag, const char* destructorTag) {
    row.info.longName = longName;
    row.info.shortName = shortName;
    row.info.productId = productId;
    row.info.capabilities.cooler = true;
    row.info.limits.exposureMax = 2000000000;
    row.logTag = logTag;
    row.destructorTag = destructorTag;
    return row;
}

}  // namespace rid174

// The DOD174IV.
inline constexpr Rid174Row kDod174IV{
    .info = rid174::kColourInfo,
    .traits = {.capture = rid174::kCapture, .output = kUsb3ColourOutput},
    .logTag = "CCamera174C",
    .destructorTag = "~CCamera174C",
};

// The ZOR174OR.
inline constexpr Rid174Row kZor174OR = rid174::monoTwin(kDod174IV);

// The cooled twins.
inline constexpr Rid174Row kDod174IVCool =
    rid174::cooled(kDod174IV, "Zelkor DOD174IV-Cool", "DOD174IV-C", rid174::kProductColourCool,
                   "CCamera174C_Cool", "~CCamera174C_Cool");
inline constexpr Rid174Row kZor174ORCool =
    rid174::cooled(kZor174OR, "Zelkor ZOR174OR-Cool", "ZOR174OR-C", rid174::kProductMonoCool,
                   "CCamera174M_Cool", "~CCamera174M_Cool");
