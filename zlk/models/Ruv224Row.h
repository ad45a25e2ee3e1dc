#pragma once

#include <array>
#include <cstdint>

#include "zlk/models/ColourCameraControls.h"
#include "zlk/models/ModeSensorRow.h"

// The RUV224EV sensor: 1304 x 976 pixels of 3.75 um, colour, on the mode-register
// map (ModeSensorRow.h); the RUV224EV, its cooled twin and the RUV226UV.

namespace ruv224 {

inline constexpr uint16_t kProduct = 0x224A;
inline constexpr uint16_t kProductCool = 0x224B;
inline constexpr uint16_t kProduct226 = 0x226A;

// The sensor set-up, written by InitCamera in order. Entry 0 wakes the
// register interface, entry 1 is a 20 ms pause known by its place, entries 2 to
// 38 are 8-bit registers between 0x300E and 0x329C. No register of the table is
// written again by another operation. Entries 0-3, 37 and 38 and the rows
// 0x3012 = 0x2C and 0x301D = 0xC2 are the sensor's; the registers and values of
// entries 4, 6 and 8-36 are stand-ins of this program (the maker's are not
// known), as the README tells the user.
inline constexpr size_t kWaitEntry = 1;
inline constexpr std::array<SensorRegisterEntry, 39> kInitTable{{
    {0x3003, 0x01}, {mode_sensor::kWaitRegister, 20},
    {0x300E, 0x00}, {0x300F, 0x00},
    {0x3010, 0x17}, {0x3012, 0x2C},
    {0x3016, 0x4B}, {0x301D, 0xC2},
    {0x3050, 0x3A}, {0x3066, 0x91},
    {0x3070, 0x05}, {0x3084, 0x6E},
    {0x309D, 0x28}, {0x30A1, 0xB4},
    {0x30B3, 0x7D}, {0x30C6, 0x13},
    {0x30D8, 0x5F}, {0x30F1, 0x84},
    {0x3108, 0x2A}, {0x3117, 0xC9},
    {0x312B, 0x36}, {0x3141, 0x0B},
    {0x3158, 0xE7}, {0x316A, 0x52},
    {0x3185, 0x1D}, {0x31A0, 0x99},
    {0x31BC, 0x44}, {0x31D3, 0x70},
    {0x31EE, 0x0A}, {0x3204, 0xD3},
    {0x3219, 0x61}, {0x3230, 0x2F},
    {0x3247, 0x8C}, {0x325E, 0x15},
    {0x3271, 0xA6}, {0x3286, 0x3E},
    {0x3293, 0x07}, {0x329B, 0xE1},
    {0x329C, 0x0C},
}};

// The RUV226UV's set-up: the same without entry 2 (0x300E), stand-ins included.
inline constexpr std::array<SensorRegisterEntry, 38> kInitTable226 =
    mode_sensor::withoutEntry(kInitTable, 2);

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

inline constexpr ZlkModelInfo kInfo{
    .longName = "VOZ IRU224VU",
    .shortName = "RUV224EV",
    .productId = kProduct,
    .maxWidth = 1304,
    .maxHeight = 976,
    .pixelSizeUm = 3.75,
    .bayerPattern = 0,
    .supportedBins = {1, 2},
    .capabilities = kColourCameraControls,
    .limits = kLimits,
    .electronsPerADU = 4.688f,
    .modelValues = {10, 20, 300, 140},
};

// 1 MiB asynchronous pieces in video and snap; the stream stops with sensor
// standby 0x3000 = 1 and starts with 0x3000 = 0 and a 10 ms pause; around the
// long exposure's trigger, 0x305C = 0x10 before it rises and 0x20 before it
// falls; a partial read is logged twice.
inline constexpr Usb3CaptureTraits kCapture{
    .pieceBytes = Usb3CaptureTraits::kOneMiB,
    .snapRead = Usb3SnapRead::async,
    .sensorStandby = 1,
    .sensorStart = {{{0, 10}}},
    .sensorStartSteps = 1,
    .logsPartialReadTwice = true,
    .longTriggerSensorRegister = 0x305C,
    .longTriggerArm = 0x10,
    .longTriggerRelease = 0x20,
};

// The RUV226UV's capture: a 20 ms pause at the stream start, no sensor writes
// around the long exposure, a partial read logged once, and the frame time
// worked out on every pass.
inline constexpr Usb3CaptureTraits kCapture226 = [] {
    Usb3CaptureTraits traits = kCapture;
    traits.sensorStart = {{{0, 20}}};
    traits.logsPartialReadTwice = false;
    traits.longTriggerSensorRegister = 0;
    traits.frameTime = Usb3FrameTimeSource::perPass;
    return traits;
}();

// trunc(lineLength x (bin x height + 18) x 1000 / clock) us.
int32_t passFrameTimeUs226(const CCameraBase& camera);

}  // namespace ruv224

// The RUV224EV.
inline constexpr ModeSensorRow kRuv224EV{
    .info = ruv224::kInfo,
    .traits = {.capture = ruv224::kCapture, .output = kUsb3ColourOutput},
    .logTag = "CCamera224C",
    .destructorTag = "~CCamera224C",
    .initTable = ruv224::kInitTable,
    .tableWaitEntry = ruv224::kWaitEntry,
    .afterTable = {{{0x305C, 0x20},
                    {0x305D, 0},
                    {0x305E, 0x20},
                    {0x305F, 0},
                    {0x3044, 0xE1},
                    {0x3005, 1},
                    {0x3036, 8},
                    {0x3007, 0x40}}},
    .startRegister = 0x3049,
    .clocks = {.binned = {9281, 0, 145},
               .highSpeed = {37124, 0, 249},
               .normal = {18562, 1, 292},
               .otherMode = 2,
               .otherMinLineLength = 292,
               .initialMinLineLength = 1100,
               .gainBit = true},
    .gainRule = ModeSensorGain::bitAndRemainder,
    .readout = {},
    .window = {},
    .timing = {},
};

// Its cooled twin.
inline constexpr ModeSensorRow kRuv224EVCool = mode_sensor::cooled(
    mode_sensor::twin(kRuv224EV, "VOZ ADU224VA-Reda", "RUV224EV-C", ruv224::kProductCool,
                      "CCamera224C_Cool", "~CCamera224C_Cool"));

// The RUV226UV: the RUV224EV's sensor without the gain bit in the clock writes,
// FPGA register 25 or a stored frame time, and with no electrons per ADU or
// model values of its own.
inline constexpr ModeSensorRow kRuv226UV = [] {
    ModeSensorRow row = mode_sensor::twin(kRuv224EV, "DIV IRU226DU", "RUV226UV",
                                          ruv224::kProduct226, "CCamera226C", "~CCamera226C");
    row.info.electronsPerADU = 0.0f;
    row.info.modelValues = {-1, -1, -1, -1};
    row.traits.capture = ruv224::kCapture226;
    row.hooks.passFrameTimeUs = ruv224::passFrameTimeUs226;
    row.initTable = ruv224::kInitTable226;
    row.clocks.binned.modeValue = 0x10;
    row.clocks.highSpeed.modeValue = 0x10;
    row.clocks.normal.modeValue = 0x11;
    row.clocks.otherMode = 0x12;
    row.clocks.gainBit = false;
    row.gainRule = ModeSensorGain::plain;
    row.timing.storesFrameTime = false;
    row.timing.longModeRegister = false;
    row.timing.calcFpsFromLine = true;
    return row;
}();
