#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "zlk/ModelInfo.h"
#include "zlk/Usb2Capture.h"
#include "zlk/Usb2OutputTraits.h"
#include "zlk/Usb3OutputTraits.h"
#include "zlk/models/ControllerImage.h"

// The DOD130UZ: a mono 1280 x 1024 sensor of 5.2 um pixels behind a USB 2
// controller. Its registers have small addresses and 16-bit values; the
// controller chooses the pixel clock (48 or 24 MHz) and the exposure counts rows
// of (columns + 244) clock ticks. Its operations are in Camera130.h, its capture
// steps in Dod130Capture.cpp.

class CCameraBase;

namespace dod130 {

inline constexpr uint16_t kProduct = 0x130A;

// Sensor registers.
inline constexpr uint16_t kRowStart = 1;
inline constexpr uint16_t kColumnStart = 2;
inline constexpr uint16_t kRowCount = 3;
inline constexpr uint16_t kColumnCount = 4;
inline constexpr uint16_t kExposure = 9;
inline constexpr uint16_t kRestart = 0x0B;
inline constexpr uint16_t kReadMode = 0x1E;
inline constexpr uint16_t kGain = 0x35;
inline constexpr uint16_t kBlackLevelControl = 0x62;
inline constexpr uint16_t kOffsetEE = 0x60;
inline constexpr uint16_t kOffsetOO = 0x61;
inline constexpr uint16_t kOffsetEO = 0x63;
inline constexpr uint16_t kOffsetOE = 0x64;

inline constexpr uint16_t kReadNormal = 0x8000;
inline constexpr uint16_t kReadLong = 0x8100;
inline constexpr uint16_t kBlackLevelAuto = 0x1498;
inline constexpr uint16_t kBlackLevelFixed = 0x0499;

// The window's offset on the sensor.
inline constexpr int32_t kRowOffset = 12;
inline constexpr int32_t kColumnOffset = 20;
// Clock ticks a row has beyond its columns, and rows a frame has beyond the window.
inline constexpr int32_t kRowBlank = 244;
inline constexpr int32_t kFrameBlankRows = 32;
// Exposure rows are counted from (clock x us + kExposureRound).
inline constexpr int32_t kExposureRound = 180;

// Controller commands.
inline constexpr uint8_t kClock24 = 0xA3;
inline constexpr uint8_t kClock48 = 0xA4;
inline constexpr uint8_t kEightBit = 0xAB;
inline constexpr uint8_t kSixteenBit = 0xAC;

// Exposures: rows above kMaxRows, or microseconds above kLongAboveUs, take the
// long-exposure mode; it ends once both fit again.
inline constexpr uint32_t kMaxRows = 0x3FFF;
inline constexpr uint64_t kLongAboveUs = 10000000;

// The gain register's values: three ranges of consecutive values.
inline constexpr size_t kGainSteps = 60;
inline constexpr std::array<uint16_t, kGainSteps> kGainTable = [] {
    std::array<uint16_t, kGainSteps> table{};
    for (size_t i = 0; i < kGainSteps; ++i) {
        if (i < 23) {
            table[i] = static_cast<uint16_t>(10 + i);
        } else if (i < 46) {
            table[i] = static_cast<uint16_t>(81 + (i - 23));
        } else {
            table[i] = static_cast<uint16_t>(602 + (i - 46));
        }
    }
    return table;
}();
// The steps a gain of 0..100 spreads over, for 8-bit and for 16-bit output.
inline constexpr int32_t kGainSteps8 = 60;
inline constexpr int32_t kGainSteps16 = 50;

// Rows of an exposure of `us` at `clockMHz` for a readout of `columns`, in
// unsigned 32 bits as the sensor counts them.
constexpr uint32_t exposureRows(int32_t clockMHz, uint64_t us, int32_t columns) {
    const uint32_t ticks =
        static_cast<uint32_t>(clockMHz) * static_cast<uint32_t>(us) + kExposureRound;
    return ticks / static_cast<uint32_t>(columns + kRowBlank);
}

inline constexpr ZlkControlLimits kLimits{
    .gainDefault = 50,
    .gainMax = 100,
    .gainMin = 0,
    .exposureDefault = 33000,
    .exposureMax = 999000000,
    .exposureMin = 32,
    .gammaDefault = 50,
    .gammaMax = 100,
    .gammaMin = 1,
    .bandwidthMin = 1,
    .bandwidthMax = 2,
};

inline constexpr ZlkModelInfo kInfo{
    .longName = "Zelkor DOD130UZ",
    .shortName = "DOD130UZ",
    .productId = kProduct,
    .maxWidth = 1280,
    .maxHeight = 1024,
    .pixelSizeUm = 5.2,
    .bayerPattern = 0,
    .supportedBins = {1, 2},
    .capabilities = {.gain = true,
                     .exposure = true,
                     .gamma = true,
                     .raw8 = true,
                     .raw16 = true,
                     .highSpeed = true,
                     .st4 = true},
    .limits = kLimits,
    .usb3Camera = false,
};

// Capture steps (Dod130Capture.cpp).
void startStream(CCameraBase& camera);
void stopStream(CCameraBase& camera);
int32_t frameTimeUs(const CCameraBase& camera);
int64_t readTimeoutMs(const CCameraBase& camera, int32_t frameTimeUs, size_t frameBytes);
UsbTransfer longExposure(CCameraBase& camera, const Usb2CaptureHooks& hooks,
                         std::span<uint8_t> frame, int64_t* timeoutMs);
void resetStream(CCameraBase& camera);
void badHeadReset(CCameraBase& camera);
void autoStep(CCameraBase& camera, const Usb2CaptureTraits& traits, const Usb2GoodFrame& frame);

inline constexpr Usb2CaptureRow kCapture{
    // Its own automatic thread: exposure and gain below 100 ms exposure outside
    // long-exposure mode.
    .traits = {.frameTimeWhen = Usb2FrameTimeWhen::atStart,
               .autoThreadPassMs = 200,
               .autoOwnBelowUs = 100000,
               .discardFirstFrame = false,
               .sensorBinning = false,
               .failedResetAt = 31,
               .raiseLineAt = 0,
               .dropHandling = Usb2DropHandling::clearHalt,
               .badHeadQueue = Usb2BadHeadQueue::shortExposures,
               .partialReadText = "get len:0x%x drop:%d\n",
               .badHeadText = "bad frame\n"},
    .hooks = {.prepareStream = [](CCameraBase&) {},
              .startStream = startStream,
              .stopStream = stopStream,
              .frameTimeUs = frameTimeUs,
              .readTimeoutMs = readTimeoutMs,
              .longExposure = longExposure,
              .selectClock = usb2NoClockChoice,
              .resetStream = resetStream,
              .raiseLineLength = usb2RaiseLineLength,
              .dropReset = usb2DropReset,
              .badHeadReset = badHeadReset,
              .autoStep = autoStep,
              .frameBytes = usb2FrameBytes},
};

// The frame output: samples sent big-endian, type 3 as 10-bit words, no RGB24.
inline constexpr Usb2OutputTraits kOutput{
    .samples16 = Usb2OutputTraits::Samples16::bigEndian,
    .sensorBinning = false,
    .greyRgb24 = false,
    .wide32 = true,
};

// The controller's RAM image the user supplies, downloaded when the controller
// reports 1024-byte packets.
inline constexpr ControllerImageFile kFirmware{.fileName = "zlk-dod130uz-firmware.bin",
                                               .bytes = 4299};

}  // namespace dod130
