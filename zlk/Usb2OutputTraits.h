#pragma once

#include <array>
#include <cstdint>

// How a USB 2 model turns a queued frame into the caller's image: the values in
// which the USB 2 frame outputs differ, so that one routine
// (CCameraBase::OutputUsb2Frame) serves them all. A model's row holds one as a
// constant.
//
// The frame is the transferred one: (bin x width) by (bin x height) samples, or
// width by height while the sensor bins (sensorBinning, on a model that offers
// hardware binning). Its first 32-bit word is the head marker 0xBB00AA11.
struct Usb2OutputTraits {
    // How 16-bit samples, sent as bytes b0 b1, become the output's.
    enum class Samples16 : uint8_t {
        // (b0 << 8) | ((b1 & 0x0F) << 4): 12 bits aligned to the top.
        twelveBitsHigh,
        // (b0 << 8) | b1; for output type 3 shifted down by 6 (10 bits at the
        // bottom).
        bigEndian,
        // (b0 << 2) | (b1 >> 6): 10 bits at the bottom.
        tenBitsLow,
        // As they came.
        unchanged,
    };
    // How the software bin treats a colour frame.
    enum class BinRule : uint8_t {
        mono,                // SoftBin
        bayer,               // SoftBinBayer
        bayerUnlessMonoBin,  // SoftBinBayer unless monoBin is set
    };

    // A frame passes only with the head marker; at video exposures up to
    // shortExposureMaxUs also only when the next frame has it too.
    bool headCheck = true;
    uint64_t shortExposureMaxUs = 99999;
    // The marker's 32-bit words (from the start) and how many rows further down
    // the pixels that replace them lie, for 8-bit and for 16-bit frames.
    int32_t markerWords = 2;
    std::array<uint8_t, 2> markerRowsAway{1, 1};
    Samples16 samples16 = Samples16::twelveBitsHigh;
    bool gamma16 = true;
    // The frame size leaves out the bin while the sensor bins.
    bool sensorBinning = true;
    BinRule bin = BinRule::mono;
    // Colour sensor: types 0 (unless raw), 1 and 2 are demosaiced.
    bool colour = false;
    // Mono type 1: each grey byte three times; else nothing.
    bool greyRgb24 = true;
    // Type 3: a 32-bit word per sample; else nothing.
    bool wide32 = false;

    constexpr int32_t rowsAway(bool is16) const { return markerRowsAway[is16 ? 1 : 0]; }
};

// The 1280 x 960 (DUZ120) models: the mono one takes the marker pixels from the
// next row, the colour one from two rows down (same Bayer phase).
inline constexpr Usb2OutputTraits kUsb2Duz120Mono{};
inline constexpr Usb2OutputTraits kUsb2Duz120Colour{
    .markerRowsAway = {2, 2},
    .bin = Usb2OutputTraits::BinRule::bayerUnlessMonoBin,
    .colour = true,
};
