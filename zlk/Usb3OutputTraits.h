#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// How a USB 3 model turns a queued frame into the caller's image: the values in
// which the models' frame outputs differ, so that one output routine
// (CCameraBase::OutputFrame) serves them all. A model's row holds one as a
// constant; everything here is constexpr.
//
// Sizes: the frame as transferred is (factor x width) by (factor x height)
// samples, width and height being the region in output pixels. The dark, gamma
// and pixel-repair steps work on the transferred frame; the software bin then
// brings it down to width x height.
struct Usb3OutputTraits {
    // How much of the binning the output does in software.
    enum class SoftBinRule : uint8_t {
        // Bins the transferred frame by its transfer factor: whatever the
        // sensor left unbinned.
        transferFactor,
        // Bins by the bin whenever it is above 1, hardware binning or not.
        everyBin,
        // No software bin while the model says it bins in hardware
        // (IsHardwareBin), else the bin when above 1.
        unlessHardwareBin,
    };
    // What happens to 16-bit samples before the binning.
    enum class SixteenBitStep : uint8_t {
        // The 16-bit gamma table, unless the gamma is 50.
        gammaTable,
        // No gamma: every sample v becomes ((v x 16 + ((v / 256) mod 16)) x 16)
        // mod 65536. For sensors that send the top 8 of 12 bits in the low byte
        // and the bottom 4 in bits 8-11: the sample in order, left-aligned.
        reorderTwelveBits,
    };

    // A value of hardwareBinFactor: the factor is the bin itself.
    static constexpr uint8_t kTheBin = 0;

    // Colour (Bayer mosaic) or mono sensor. Colour frames take the marker pixels
    // from two rows away (same Bayer phase), mono ones from the next row.
    bool colour = false;
    // Transfer factor with hardware binning on, by bin (entries 1..4; kTheBin
    // for the bin itself). Bins outside 1..4 transfer at factor 1. Without
    // hardware binning the factor is always the bin.
    std::array<uint8_t, 5> hardwareBinFactor{1, 1, 1, 1, 1};
    SoftBinRule softBin = SoftBinRule::transferFactor;
    // Row 0 of the transferred frame is replaced by the row the marker pixels
    // come from before the markers are restored (sensors whose first row is
    // not image).
    bool copyFirstRow = false;
    SixteenBitStep sixteenBit = SixteenBitStep::gammaTable;

    constexpr int32_t markerRowsAway() const { return colour ? 2 : 1; }

    constexpr int32_t transferFactor(int32_t bin, bool hardwareBin) const {
        if (!hardwareBin) {
            return bin;
        }
        if (bin < 1 || bin > 4) {
            return 1;
        }
        const uint8_t factor = hardwareBinFactor[static_cast<size_t>(bin)];
        return factor == kTheBin ? bin : factor;
    }

    // The software bin factor (1: none). `isHardwareBin` is the model's
    // IsHardwareBin answer.
    constexpr int32_t softBinFactor(int32_t bin, bool hardwareBin, bool isHardwareBin) const {
        int32_t factor = 1;
        switch (softBin) {
            case SoftBinRule::transferFactor:
                factor = transferFactor(bin, hardwareBin);
                break;
            case SoftBinRule::everyBin:
                factor = bin;
                break;
            case SoftBinRule::unlessHardwareBin:
                factor = isHardwareBin ? 1 : bin;
                break;
        }
        return factor > 1 ? factor : 1;
    }
};

// The two common variants: the sensor bins everything when hardware binning is
// on, the output everything when it is off.
inline constexpr Usb3OutputTraits kUsb3ColourOutput{.colour = true};
inline constexpr Usb3OutputTraits kUsb3MonoOutput{.colour = false};

constexpr const Usb3OutputTraits& usb3CommonOutput(bool colour) {
    return colour ? kUsb3ColourOutput : kUsb3MonoOutput;
}
