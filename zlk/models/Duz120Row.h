#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zlk/ModelInfo.h"
#include "zlk/Usb3Capture.h"
#include "zlk/Usb3ModelTraits.h"
#include "zlk/models/ColourCameraControls.h"
#include "zlk/models/Zur120InitTable.h"
#include "zlk/models/Zur120Row.h"

// The DUZ120 sensor behind the USB 3 controller: the ZUR120's 1280 x 960 sensor
// (Zur120Row.h) with its 16-bit registers written through the controller, frames
// read in 1 MiB pieces from endpoint 0x81, the frame size announced to the
// controller and the clock chosen by an over-clock percentage. The colour
// RAR120UR-I and the mono ZIZ120ID-O are one row each; their operations are
// written once in Camera120U3.h.

class CCameraBase;

struct Duz120Row {
    ZlkModelInfo info;
    Usb3ModelTraits traits;
    Usb3CaptureHooks hooks;
    const char* logTag = "";
    const char* destructorTag = "";
    Zur120GainTarget gainTarget = Zur120GainTarget::globalGain;
    std::span<const Zur120GainBand> gainBands;
};

namespace duz120 {

inline constexpr uint16_t kProductMono = 0x120D;
inline constexpr uint16_t kProductColour = 0x120E;

// The set-up table: the ZUR120's first 109 entries (reset, sequencer, stream
// on and off, exposure), then the gain range, a pause and four analogue
// settings. An entry on register kZur120WaitRegister is a pause of its value in
// milliseconds, wherever it stands. The shared entries carry the ZUR120's
// stand-ins of this program (entries 3-81 and 86-101, Zur120InitTable.h); the
// six entries after them are the sensor's.
inline constexpr size_t kSharedEntries = 109;
inline constexpr size_t kInitEntries = 115;
inline constexpr std::array<Zur120RegisterEntry, kInitEntries - kSharedEntries> kOwnEntries{{
    {0x30B0, 0x5300},
    {kZur120WaitRegister, 100},
    {0x3064, 0x1802},
    {0x31E0, 0x0003},
    {0x30B4, 0x0011},
    {0x3100, 0x0000},
}};
inline constexpr std::array<Zur120RegisterEntry, kInitEntries> kInitTable = [] {
    std::array<Zur120RegisterEntry, kInitEntries> table{};
    for (size_t i = 0; i < kSharedEntries; ++i) {
        table[i] = kZur120InitTable[i];
    }
    for (size_t i = 0; i < kOwnEntries.size(); ++i) {
        table[kSharedEntries + i] = kOwnEntries[i];
    }
    return table;
}();

// Clocks (MHz): the fast base with and without HighSpeed, which the over-clock
// percentage (up to kMaxOverClock) raises.
inline constexpr int32_t kHighSpeedBase = 83;
inline constexpr int32_t kNormalBase = 41;
inline constexpr int32_t kMaxOverClock = 30;
// The data-rate limit before the first frame rate is worked out, and on a USB 2
// host.
inline constexpr int32_t kStartDataRate = 91;
inline constexpr int32_t kUsb2DataRate = 43;
// Automatic bandwidth on a USB 3 and a USB 2 host.
inline constexpr int32_t kAutoBandwidthUsb3 = 100;
inline constexpr int32_t kAutoBandwidthUsb2 = 86;

inline constexpr ZlkControlLimits kLimits = [] {
    ZlkControlLimits limits = zur120::kLimits;
    limits.exposureDefault = 14000;
    return limits;
}();

inline constexpr ZlkModelInfo kColourInfo{
    .longName = "Zelkor RAR120UR-I",
    .shortName = "RAR120UR-I",
    .productId = kProductColour,
    .maxWidth = 1280,
    .maxHeight = 960,
    .pixelSizeUm = 3.75,
    .bayerPattern = 2,
    .supportedBins = {1, 2},
    .capabilities =
        [] {
            ZlkCapabilities controls = kColourCameraControls;
            controls.hardwareBin = false;
            controls.overClock = true;
            return controls;
        }(),
    .limits = kLimits,
    .electronsPerADU = 3.52f,
    .usb3Camera = true,
    .modelValues = {2, 5, 48, 9},
};

constexpr ZlkModelInfo monoInfo(ZlkModelInfo info) {
    info.longName = "Zelkor ZIZ120ID-O";
    info.shortName = "ZIZ120ID-O";
    info.productId = kProductMono;
    info.capabilities.wbRed = false;
    info.capabilities.wbBlue = false;
    info.capabilities.rgb24 = false;
    info.capabilities.y8 = false;
    info.capabilities.colour = false;
    return info;
}

// 1 MiB pieces in video and snap; 32-bit markers, left in place; the frame
// time worked out every pass; success reported with every video frame;
// AutoFPS only for quick frames; the fifth drop lengthens the line by 100;
// a stall restarts the stream by commands alone.
inline constexpr Usb3CaptureTraits kCapture{
    .pieceBytes = Usb3CaptureTraits::kOneMiB,
    .snapRead = Usb3SnapRead::async,
    .markers = Usb3MarkerKind::pair32,
    .frameTime = Usb3FrameTimeSource::perPass,
    .writesStreamRegister = false,
    .shortReadDivisor = 1000,
    .shortReadExtraMs = 100,
    .zeroesMarkers = false,
    .reportsVideoFrames = true,
    .autoFpsBelowTimeoutMs = 500,
    .hintLineRegister = 0x300C,
    .hintLineStep = 100,
    .stallResetCommandsOnly = true,
};

constexpr Usb3CaptureTraits monoCapture(Usb3CaptureTraits traits) {
    traits.autoWhiteBalance = false;
    return traits;
}

// The bin in software whatever hardwareBin says; 16-bit samples reordered
// instead of a gamma table.
constexpr Usb3OutputTraits output(bool colour) {
    return {.colour = colour,
            .softBin = Usb3OutputTraits::SoftBinRule::everyBin,
            .sixteenBit = Usb3OutputTraits::SixteenBitStep::reorderTwelveBits};
}

// Stream control on register 0x301A and the controller's commands; the start
// ends a long exposure's trigger first and, in video, stores the frame time.
void stopStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
void startStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
// (lineLength x (bin x height + 26) - 358) / cmosClock.
int32_t passFrameTimeUs(const CCameraBase& camera);
// The host-timed long exposure shared with the USB 2 models, read from 0x81.
UsbTransfer longExposure(CCameraBase& camera, const Usb3CaptureTraits& traits,
                         std::span<uint8_t> frame, int64_t* timeoutMs);

inline constexpr Usb3CaptureHooks kHooks{
    .stopStream = stopStream,
    .startStream = startStream,
    .longExposure = longExposure,
    .transferError = usb3LogTransferError,
    .frameBytes = usb3FrameBytes,
    .passFrameTimeUs = passFrameTimeUs,
};

}  // namespace duz120

// The RAR120UR-I: colour; gain and white balance in the four colour gains.
inline constexpr Duz120Row kRar120URI{
    .info = duz120::kColourInfo,
    .traits = {.capture = duz120::kCapture, .output = duz120::output(true)},
    .hooks = duz120::kHooks,
    .logTag = "CCamera120C_U3",
    .destructorTag = "~CCamera120C_U3",
    .gainTarget = Zur120GainTarget::colourGains,
    .gainBands = zur120::kColourGain,
};

// The ZIZ120ID-O: mono; the global gain, no white balance.
inline constexpr Duz120Row kZiz120IDO{
    .info = duz120::monoInfo(duz120::kColourInfo),
    .traits = {.capture = duz120::monoCapture(duz120::kCapture), .output = duz120::output(false)},
    .hooks = duz120::kHooks,
    .logTag = "CCamera120M_U3",
    .destructorTag = "~CCamera120M_U3",
    .gainTarget = Zur120GainTarget::globalGain,
    .gainBands = zur120::kMonoGain,
};
