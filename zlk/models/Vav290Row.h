#pragma once

#include <array>
#include <cstdint>

#include "zlk/models/ColourCameraControls.h"
#include "zlk/models/ModeSensorRow.h"

// The VAV290 sensor: 1936 x 1096 pixels of 2.9 um on the mode-register map
// (ModeSensorRow.h), as the ZOR290IR (colour), the VAV290MM (mono) and their
// cooled twins. Every frame, in video as in a snap, comes in one synchronous
// read of the whole frame.

namespace vav290 {

inline constexpr uint16_t kProductColour = 0x290A;
inline constexpr uint16_t kProductMono = 0x290B;
inline constexpr uint16_t kProductColourCool = 0x290C;
inline constexpr uint16_t kProductMonoCool = 0x290D;

// The sensor set-up, written by InitCamera in order: entry 0 wakes the register
// interface, entry 1 is a 20 ms pause known by its place. Entries 7 and 8
// (0x305C, 0x305E) are set again right after the table; no other operation
// writes a register of the table. Entries 0, 1, 7, 8, 11, 12 and 46 are the
// sensor's; the registers and values of entries 2-6, 9, 10 and 13-45 are
// stand-ins of this program (the maker's are not known), as the README tells
// the user.
inline constexpr size_t kWaitEntry = 1;
inline constexpr std::array<SensorRegisterEntry, 47> kInitTable{{
    {0x3003, 0x01}, {mode_sensor::kWaitRegister, 20},
    {0x3026, 0x03}, {0x3030, 0x43},
    {0x3033, 0x7E}, {0x3055, 0x15},
    {0x3059, 0xFB}, {0x305C, 0x18},
    {0x305E, 0x20}, {0x3060, 0x3E},
    {0x3063, 0xD2}, {0x3070, 0x02},
    {0x3071, 0x11}, {0x3091, 0x30},
    {0x30BB, 0x4A}, {0x30F6, 0x38},
    {0x3100, 0xD4}, {0x310C, 0x1B},
    {0x312B, 0x25}, {0x3162, 0xE1},
    {0x317B, 0xA2}, {0x3188, 0x52},
    {0x318E, 0x32}, {0x31A6, 0x16},
    {0x31B2, 0xA9}, {0x31C4, 0xAF},
    {0x31D7, 0x12}, {0x31F3, 0xD6},
    {0x3216, 0x58}, {0x3224, 0x87},
    {0x3255, 0x35}, {0x3272, 0xA9},
    {0x327F, 0x87}, {0x3287, 0x02},
    {0x3294, 0x9C}, {0x32AB, 0x71},
    {0x32B8, 0x2F}, {0x32BC, 0x0C},
    {0x32E1, 0xDE}, {0x3308, 0x79},
    {0x334D, 0xB3}, {0x3355, 0x56},
    {0x336F, 0x67}, {0x337F, 0x7A},
    {0x3394, 0x7E}, {0x33A0, 0x5D},
    {0x33B3, 0x04},
}};

inline constexpr ZlkControlLimits kLimits{
    .gainDefault = 200,
    .gainMax = 600,
    .gainMin = 0,
    .exposureDefault = 10000,
    .exposureMax = 2000000000,
    .exposureMin = 32,
    .gammaDefault = 50,
    .gammaMax = 100,
    .gammaMin = 1,
    .wbRedDefault = 52,
    .wbBlueDefault = 95,
    .wbMax = 99,
    .wbMin = 1,
    .brightnessDefault = 1,
    .brightnessMax = 240,
    .brightnessMin = 0,
    .bandwidthMin = 40,
    .bandwidthMax = 100,
};

// Hardware bin 2 is served when the flag is set through the control or the
// settings, though the model does not offer the control.
inline constexpr ZlkModelInfo kColourInfo{
    .longName = "DUZ IRE290ZO",
    .shortName = "ZOR290IR",
    .productId = kProductColour,
    .maxWidth = 1936,
    .maxHeight = 1096,
    .pixelSizeUm = 2.9,
    .bayerPattern = 0,
    .supportedBins = {1, 2},
    .capabilities =
        [] {
            ZlkCapabilities controls = kColourCameraControls;
            controls.hardwareBin = false;
            return controls;
        }(),
    .limits = kLimits,
    .electronsPerADU = 3.584f,
    .modelValues = {10, 18, 300, 75},
};

// No pieces: one synchronous read of the frame, video and snap alike, with the
// time-out a second longer than the frame's; the stream stops with sensor
// standby 0x3000 = 1 and starts with 0x3000 = 0 and a 20 ms pause.
inline constexpr Usb3CaptureTraits kCapture{
    .pieceBytes = Usb3CaptureTraits::kOneSyncRead,
    .snapRead = Usb3SnapRead::syncLonger,
    .sensorStandby = 1,
    .sensorStart = {{{0, 20}}},
    .sensorStartSteps = 1,
    .videoReadLonger = true,
};

}  // namespace vav290

// The ZOR290IR.
inline constexpr ModeSensorRow kZor290IR{
    .info = vav290::kColourInfo,
    .traits = {.capture = vav290::kCapture, .output = kUsb3ColourOutput},
    .logTag = "CCamera290C",
    .destructorTag = "~CCamera290C",
    .initTable = vav290::kInitTable,
    .tableWaitEntry = vav290::kWaitEntry,
    .afterTable = {{{0x305C, 0x20},
                    {0x305D, 0},
                    {0x305E, 0x20},
                    {0x305F, 0},
                    {0x3046, 0xF1},
                    {0x3005, 1},
                    {0x303A, 8},
                    {0x3007, 0x40}}},
    .startRegister = 0x304B,
    .clockKHz = 9281,
    .lineLength = 203,
    .rateUsb3 = 360715,
    .rateUsb2 = 43272,
    .clocks = {.binned = {9281, 0, 145},
               .highSpeed = {37124, 0, 196},
               .normal = {18562, 1, 203},
               .otherMode = 2,
               .otherMinLineLength = 203,
               .initialMinLineLength = 203,
               .gainBit = true},
    .gainRule = ModeSensorGain::bitAndThirds,
    .readout = {.conversionRegister = 0x3046,
                .conversion12Bit = 0xF1,
                .conversion8Bit = 0xF0,
                .twelveBitExtra = {{{0x3129, 0}, {0x317C, 0}, {0x31EC, 0x0E}}},
                .twelveBitExtraCount = 3,
                .highSpeedExtra = {{{0x3129, 0x1D}, {0x317C, 0x12}}},
                .highSpeedExtraCount = 2},
    .window = {.startX = 0x3040,
               .startY = 0x303C,
               .width = 0x3042,
               .height = 0x303E,
               .fpgaFormatBinned = 0,
               .fpgaFormat = 0,
               .fpgaBinningBinned = 9,
               .fpgaBinning = 9},
    .timing = {.shsLong = 1,
               .shsMin = 1,
               .storesFrameTime = true,
               .longModeRegister = false,
               .calcFpsFromLine = false,
               .calcFpsUpToUs = 99999},
};

// The mono twin: no colour, white balance, RGB24 or Y8; no automatic white
// balance in the capture.
inline constexpr ModeSensorRow kVav290MM = [] {
    ModeSensorRow row = mode_sensor::twin(kZor290IR, "VOV IRI290ZI", "VAV290MM",
                                          vav290::kProductMono, "CCamera290M", "~CCamera290M");
    row.info = mode_sensor::monoInfo(row.info);
    row.traits.capture.autoWhiteBalance = false;
    row.traits.output = kUsb3MonoOutput;
    return row;
}();

// The cooled twins (no anti-dew heater).
inline constexpr ModeSensorRow kZor290IRCool = mode_sensor::cooled(
    mode_sensor::twin(kZor290IR, "DUZ IRE290ZO-Cool", "ZOR290IR-C", vav290::kProductColourCool,
                      "CCamera290C_Cool", "~CCamera290C_Cool"));
inline constexpr ModeSensorRow kVav290MMCool = mode_sensor::cooled(
    mode_sensor::twin(kVav290MM, "VOV IRI290ZI-Cool", "VAV290MM-C", vav290::kProductMonoCool,
                      "CCamera290M_Cool", "~CCamera290M_Cool"));
