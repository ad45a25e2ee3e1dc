#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "zlk/ModelInfo.h"
#include "zlk/Usb2Capture.h"
#include "zlk/Usb2OutputTraits.h"
#include "zlk/models/ControllerImage.h"

// The DAZ034AZ: a colour 728 x 512 sensor of 5.6 um pixels behind a USB 2
// controller. The sensor has a command interface of its own (register 0x40 takes
// a command and reports busy in bit 15, 0xFC00 carries its parameter), 8-bit set-up
// variables and 16-bit 0x30xx registers for window, exposure, line length, gains
// and black level. The controller switches the pixel clock between 48 MHz and,
// for exposures from 600 ms, 24 MHz with the longest line. Its operations are in
// Camera034.h, its capture steps in Daz034Capture.cpp.

class CCameraBase;

namespace daz034 {

inline constexpr uint16_t kProduct = 0x034B;

// Sensor command interface.
inline constexpr uint16_t kCommandRegister = 0x40;
inline constexpr uint16_t kCommandParameter = 0xFC00;
inline constexpr uint16_t kBusy = 0x8000;
inline constexpr int32_t kBusyReads = 100;
inline constexpr uint16_t kSetState = 0x8100;
inline constexpr uint16_t kGetState = 0x8101;

// 16-bit sensor registers.
inline constexpr uint16_t kRowStart = 0x3002;
inline constexpr uint16_t kColumnStart = 0x3004;
inline constexpr uint16_t kRowEnd = 0x3006;
inline constexpr uint16_t kColumnEnd = 0x3008;
inline constexpr uint16_t kFrameLines = 0x300A;
inline constexpr uint16_t kLineLength = 0x300C;
inline constexpr uint16_t kExposure = 0x3012;
inline constexpr uint16_t kBlackLevel = 0x301E;
inline constexpr uint16_t kReadout = 0x3040;
inline constexpr uint16_t kGreenGain1 = 0x3056;
inline constexpr uint16_t kBlueGain = 0x3058;
inline constexpr uint16_t kRedGain = 0x305A;
inline constexpr uint16_t kGreenGain2 = 0x305C;

inline constexpr uint16_t kReadoutNormal = 0x41;
// Lines a frame has beyond the window; clock ticks the frame time loses.
inline constexpr int32_t kBlankLines = 29;
inline constexpr int32_t kFrameTicks = 210;
// The exposure counts lines from (clock x us - kExposureTicks).
inline constexpr uint64_t kExposureTicks = 29;

// Controller commands.
inline constexpr uint8_t kClock24 = 0xA3;
inline constexpr uint8_t kClock48 = 0xA4;
inline constexpr uint8_t kEightBit = 0xAB;
inline constexpr uint8_t kSixteenBit = 0xAC;
inline constexpr uint8_t kStartStream = 0xA9;
inline constexpr uint8_t kStopStream = 0xAA;

// The slow clock: from this exposure on, 24 MHz and the longest line.
inline constexpr uint64_t kSlowFromUs = 600000;
inline constexpr uint16_t kSlowLine = 0xFFF;
// Exposures of more lines, or above this many microseconds, take the long mode;
// the sensor then counts kLongModeLines.
inline constexpr uint64_t kLongAboveUs = 60000000;
inline constexpr uint16_t kLongModeLines = 0x2FFF;

// The set-up table: (register, value) pairs whose kind is fixed by their index.
// The kinds, the pause (row 1), the command entries (rows 2 and 26) and the rows
// 0, 4, 7, 8, 18-21, 25, 35-37 and 39 are the sensor's. Stand-ins of this program
// (the maker's are not known), as the README tells the user: the registers and
// values of rows 3, 15-17, 22-24, 27-34 and 38, and the values of rows 5, 6 and
// 9-14, whose registers lie among the sensor's variables 0xC800-0xC816.
struct SetUpEntry {
    uint16_t reg;
    uint16_t value;
};
enum class SetUpKind : uint8_t { wait, command, byte, word };

inline constexpr uint16_t kWaitRegister = 0xFFFF;

constexpr SetUpKind setUpKind(size_t index) {
    if (index == 1) {
        return SetUpKind::wait;
    }
    if (index == 2 || index == 26) {
        return SetUpKind::command;
    }
    constexpr std::array<size_t, 9> bytes{15, 23, 27, 32, 34, 35, 36, 37, 38};
    return std::find(bytes.begin(), bytes.end(), index) != bytes.end() ? SetUpKind::byte
                                                                       : SetUpKind::word;
}

inline constexpr std::array<SetUpEntry, 40> kSetUp{{
    {0x001A, 0x0026},  // 0: reset and output on
    {kWaitRegister, 100},
    {kCommandRegister, 0x8101},  // 2: wake the command interface
    {0x0982, 0x0001},
    {0x098E, 0x4802},  // 4: variable page of the sensor set-up
    {0xC800, 0x0000},  // 5-14: sensor area, blanking, timing
    {0xC802, 0x0000},
    {0xC804, 511},
    {0xC806, 727},
    {0xC808, 0x0222},
    {0xC80A, 0x0001},
    {0xC80C, 0x0001},
    {0xC80E, 0x01C3},
    {0xC812, 0x03B5},
    {0xC816, 0x00E0},
    {0xC830, 0x02},  // 15: 8-bit
    {0xC834, 0x0003},
    {0xC854, 0x0000},
    {0xC968, 728},  // 18-20: output size
    {0xC96A, 512},
    {0xC96C, 512},
    {0x098E, 0x4960},  // 21
    {0xC960, 0x0000},
    {0xC962, 0x01},  // 23: 8-bit
    {0xC964, 0x0040},
    {kCommandParameter, 0},      // 25
    {kCommandRegister, 0x8606},  // 26: refresh
    {0xA404, 0x00},              // 27: 8-bit
    {0x3024, 0x0000},
    {0x3026, 0x0000},
    {0x3028, 0x0010},
    {0x302A, 0x0008},
    {0xA410, 0x01},  // 32: 8-bit
    {0x3032, 0x0000},
    {0x9408, 0x0A},  // 34: 8-bit
    {0x9427, 0},     // 35-37: 8-bit, three times
    {0x9427, 0},
    {0x9427, 0},
    {0x9438, 0x02},    // 38: 8-bit
    {0x001E, 0x0302},  // 39: pad drive
}};

// The gain factor of a gain of 0..100.
constexpr float gainFactor(int32_t gain) {
    const auto g = static_cast<float>(gain);
    if (gain <= 16) {
        return 1.0f + g / 16.0f;
    }
    if (gain <= 32) {
        return g / 8.0f;
    }
    if (gain <= 48) {
        return 4.0f + (g - 32.0f) / 4.0f;
    }
    if (gain <= 64) {
        return 8.0f + (g - 48.0f) / 2.0f;
    }
    if (gain <= 80) {
        return g - 48.0f;
    }
    return 32.0f + (g - 80.0f) * 1.6f;
}

// The gain register's code of a factor: its range bits or'ed with the truncated
// step count within the range.
struct GainRange {
    float upTo;
    float steps;  // the factor times this counts the steps
    uint16_t bits;
};
inline constexpr std::array<GainRange, 5> kGainRanges{{
    {2.0f, 31.5f, 0x1000},
    {4.0f, 15.75f, 0x2000},
    {8.0f, 7.875f, 0x2040},
    {16.0f, 3.9375f, 0x2080},
    {32.0f, 1.96875f, 0x20C0},
}};

constexpr uint16_t encodeGain(float factor) {
    const float x = std::clamp(factor, 1.0f, 128.0f);
    for (const GainRange& range : kGainRanges) {
        if (x <= range.upTo) {
            return static_cast<uint16_t>(static_cast<uint16_t>(x * range.steps) | range.bits);
        }
    }
    if (x <= 64.0f) {
        return static_cast<uint16_t>(static_cast<uint16_t>(x - 1.0f) | 0x40C0);
    }
    return static_cast<uint16_t>(static_cast<uint16_t>(x / 2.0f - 1.0f) | 0x80C0);
}

// A white-balance value of 50 gives a colour the green gain.
constexpr float colourFactor(int32_t balance, float gain) {
    return static_cast<float>(balance) * 0.02f * gain;
}

inline constexpr ZlkControlLimits kLimits{
    .gainDefault = 50,
    .gainMax = 100,
    .gainMin = 0,
    .exposureDefault = 33000,
    .exposureMax = 64000000,
    .exposureMin = 64,
    .gammaDefault = 50,
    .gammaMax = 100,
    .gammaMin = 1,
    .wbRedDefault = 41,
    .wbBlueDefault = 94,
    .wbMax = 100,
    .wbMin = 1,
    .brightnessDefault = 0,
    .brightnessMax = 20,
    .brightnessMin = 0,
    .bandwidthMin = 50,
    .bandwidthMax = 100,
};

inline constexpr ZlkModelInfo kInfo{
    .longName = "Zelkor DAZ034AZ",
    .shortName = "DAZ034AZ",
    .productId = kProduct,
    .maxWidth = 728,
    .maxHeight = 512,
    .pixelSizeUm = 5.6,
    .bayerPattern = 2,
    .supportedBins = {1, 2},
    .capabilities = {.gain = true,
                     .exposure = true,
                     .gamma = true,
                     .brightness = true,
                     .bandwidth = true,
                     .wbRed = true,
                     .wbBlue = true,
                     .raw8 = true,
                     .rgb24 = true,
                     .y8 = true,
                     .colour = true,
                     .st4 = true},
    .limits = kLimits,
    .usb3Camera = false,
};

// Capture steps (Daz034Capture.cpp).
void prepareStream(CCameraBase& camera);
void startStream(CCameraBase& camera);
void stopStream(CCameraBase& camera);
int32_t frameTimeUs(const CCameraBase& camera);
int64_t readTimeoutMs(const CCameraBase& camera, int32_t frameTimeUs, size_t frameBytes);
UsbTransfer longExposure(CCameraBase& camera, const Usb2CaptureHooks& hooks,
                         std::span<uint8_t> frame, int64_t* timeoutMs);

inline constexpr Usb2CaptureRow kCapture{
    // Its own automatic thread: exposure and gain below 600 ms exposure, the
    // white balance on every pass, both outside long-exposure mode.
    .traits = {.autoThreadPassMs = 200,
               .autoWbEveryPasses = 1,
               .autoOwnBelowUs = 600000,
               .autoOwnWbAlways = true,
               .discardFirstFrame = false,
               .resetQueueAtEnd = false,
               .sensorBinning = false,
               // The line length goes up at the third failed read in a row.
               .raiseLineAt = 3,
               .dropHandling = Usb2DropHandling::clearHalt,
               .badHeadResetAt = 50,
               .autoWhiteBalance = true},
    .hooks = {.prepareStream = prepareStream,
              .startStream = startStream,
              .stopStream = stopStream,
              .frameTimeUs = frameTimeUs,
              .readTimeoutMs = readTimeoutMs,
              .longExposure = longExposure,
              .selectClock = usb2NoClockChoice,
              .resetStream = usb2ResetStream,
              .raiseLineLength = usb2RaiseLineLength,
              .dropReset = usb2DropReset,
              .badHeadReset = usb2DropReset,
              .autoStep = usb2AutoStep,
              .frameBytes = usb2FrameBytes},
};

// The frame output: 12-bit samples at the top, marker pixels from two rows down,
// Bayer binning, no gamma on 16-bit frames.
inline constexpr Usb2OutputTraits kOutput{
    .markerRowsAway = {2, 2},
    .gamma16 = false,
    .sensorBinning = false,
    .bin = Usb2OutputTraits::BinRule::bayer,
    .colour = true,
};

// The controller's RAM image the user supplies, downloaded when the controller
// reports 1024-byte packets.
inline constexpr ControllerImageFile kFirmware{.fileName = "zlk-daz034az-firmware.bin",
                                               .bytes = 4346};

}  // namespace daz034
