#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Plain, slow implementations of the demosaic and the bins, one 2 x 2 block or
// one output sample at a time, to hold the fast code against.
namespace reference {

// The software white balance tables, entry i = min(255, i x factor / 50).
struct WhiteBalance {
    bool active = false;
    std::array<uint8_t, 256> red{};
    std::array<uint8_t, 256> blue{};
};
WhiteBalance whiteBalance(int red, int blue);

// The frame of `bayerType` demosaiced to luminance (0), RGB24 (1) or packed
// luma and chroma (2), after Flip turned it with the flags.
std::vector<uint8_t> debayer(const std::vector<uint8_t>& frame, int width, int height,
                             int bayerType, int outType, bool flipColumn, bool flipRow,
                             const WhiteBalance& balance);

// The (width x bin) x (height x bin) frame binned to width x height, plainly or
// keeping the mosaic.
template <typename Sample>
std::vector<Sample> softBin(const std::vector<Sample>& frame, int width, int height, int bin,
                            bool keepMosaic);

}  // namespace reference
