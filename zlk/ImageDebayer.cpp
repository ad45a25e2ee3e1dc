// Demosaicing of 8-bit Bayer frames. Each row is built a stretch at a time as
// three colour planes (blue, green, red) in small buffers on the stack, then
// written out as luminance, RGB24 or packed luma and chroma. Blocks on the edge
// of the frame take one colour per block and are worked pixel by pixel; the
// interior, almost all of the frame, is one branch-free loop per row.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "zlk/ColourTables.h"
#include "zlk/ImageProc.h"
#include "zlk/VectorLoop.h"

namespace {

// Pixels of a row built at a time (even).
constexpr int kStretch = 512;

struct Planes {
    uint8_t red[kStretch];
    uint8_t green[kStretch];
    uint8_t blue[kStretch];
};

// Interior rows are read as 16-bit words, two pixels each, so that the loops
// below step through memory one word at a time and split the pixels with masks
// and shifts instead of byte shuffles.
static_assert(std::endian::native == std::endian::little);

uint32_t loadPair(const uint8_t* p) {
    uint16_t word;
    std::memcpy(&word, p, 2);
    return word;
}

void storePair(uint8_t* p, uint32_t even, uint32_t odd) {
    const auto word = static_cast<uint16_t>(even | odd << 8);
    std::memcpy(p, &word, 2);
}

// One interior row: `own` is the row's colour (red on a red row, blue on a blue
// row), `opposite` the other; the colour site comes first in each block, or
// the green one. Pointers are at the row's first pixel, an even column; `pairs`
// pixel pairs are built. Colour site: own sample, green from the four straight
// neighbours, the opposite colour from the four diagonal ones. Green site: own
// green, the row's colour from left and right, the opposite one from above
// and below.
template <bool ColourFirst>
ZLK_VECTOR_LOOP void interiorRow(const uint8_t* __restrict up, const uint8_t* __restrict mid,
                                 const uint8_t* __restrict down, int pairs, uint8_t* __restrict own,
                                 uint8_t* __restrict green, uint8_t* __restrict opposite) {
    for (int k = 0; k < pairs; ++k) {
        const int x = 2 * k;
        const uint32_t m = loadPair(mid + x);
        const uint32_t u = loadPair(up + x);
        const uint32_t d = loadPair(down + x);
        // Pixels x and x + 1, x - 1 (the high byte of the pair before) and
        // x + 2 (the low byte of the pair after).
        const uint32_t m0 = m & 0xFF, m1 = m >> 8;
        const uint32_t u0 = u & 0xFF, u1 = u >> 8;
        const uint32_t d0 = d & 0xFF, d1 = d >> 8;
        const uint32_t mLeft = loadPair(mid + x - 2) >> 8;
        const uint32_t mRight = loadPair(mid + x + 2) & 0xFF;
        if constexpr (ColourFirst) {
            const uint32_t uLeft = loadPair(up + x - 2) >> 8;
            const uint32_t dLeft = loadPair(down + x - 2) >> 8;
            storePair(own + x, m0, (m0 + mRight) >> 1);
            storePair(green + x, (mLeft + m1 + u0 + d0) >> 2, m1);
            storePair(opposite + x, (uLeft + u1 + dLeft + d1) >> 2, (u1 + d1) >> 1);
        } else {
            const uint32_t uRight = loadPair(up + x + 2) & 0xFF;
            const uint32_t dRight = loadPair(down + x + 2) & 0xFF;
            storePair(own + x, (mLeft + m1) >> 1, m1);
            storePair(green + x, m0, (m0 + mRight + u1 + d1) >> 2);
            storePair(opposite + x, (u0 + d0) >> 1, (u0 + uRight + d0 + dRight) >> 2);
        }
    }
}

ZLK_VECTOR_LOOP void interleaveBGR(const uint8_t* __restrict red, const uint8_t* __restrict green,
                                   const uint8_t* __restrict blue, int count,
                                   uint8_t* __restrict out) {
    for (int x = 0; x < count; ++x) {
        out[3 * x] = blue[x];
        out[3 * x + 1] = green[x];
        out[3 * x + 2] = red[x];
    }
}

// Y = (T_0.257[red] + T_0.504[green] + T_0.098[blue]) >> 16, with the tables
// computed in 16-bit lanes instead of looked up (see ColourTables.h).
ZLK_VECTOR_LOOP void luminance(const uint8_t* __restrict red, const uint8_t* __restrict green,
                               const uint8_t* __restrict blue, int count, uint8_t* __restrict out) {
    using namespace colour_tables;
    for (int x = 0; x < count; ++x) {
        const uint16_t r = red[x];
        const uint16_t g = green[x];
        const uint16_t b = blue[x];
        const uint16_t high = r * kRedLuma.high + g * kGreenLuma.high + b * kBlueLuma.high;
        const uint16_t low = r * kRedLuma.low + g * kGreenLuma.low + b * kBlueLuma.low +
                             quotient125(r * kRedLuma.rest) + quotient125(g * kGreenLuma.rest) +
                             quotient125(b * kBlueLuma.rest);
        out[x] = static_cast<uint8_t>(static_cast<uint16_t>(high + (low >> 8)) >> 8);
    }
}

// Pairs of 16-bit words, luma in the low byte: (Y, V) of the even pixel, then
// (Y of the odd pixel, U of the even one).
void lumaChroma(const Planes& planes, int count, uint8_t* out) {
    using namespace colour_tables;
    const auto luma = [&](int x) {
        return (16 << 16) + kRedY[planes.red[x]] + kGreenY[planes.green[x]] +
               kBlueY[planes.blue[x]];
    };
    for (int x = 0; x + 1 < count; x += 2) {
        const uint8_t r = planes.red[x];
        const uint8_t g = planes.green[x];
        const uint8_t b = planes.blue[x];
        const int32_t u = (128 << 16) - kRedU[r] - kGreenU[g] + kChroma439[b];
        const int32_t v = (128 << 16) + kChroma439[r] - kGreenV[g] - kBlueV[b];
        out[2 * x] = static_cast<uint8_t>(luma(x) >> 16);
        out[2 * x + 1] = static_cast<uint8_t>(v >> 16);
        out[2 * x + 2] = static_cast<uint8_t>(luma(x + 1) >> 16);
        out[2 * x + 3] = static_cast<uint8_t>(u >> 16);
    }
}

void mapThrough(uint8_t* samples, int count, const uint8_t* lut) {
    for (int x = 0; x < count; ++x) {
        samples[x] = lut[samples[x]];
    }
}

// Factors up to this one keep v x factor within 16 bits for every sample v.
constexpr int32_t kWideFactor = 257;

// Entry v of a white-balance table, min(255, v x factor / 50), worked out per
// sample in 16-bit lanes (0 <= factor <= kWideFactor): the table's values
// without a lookup per byte.
ZLK_VECTOR_LOOP void scaleSamples(uint8_t* __restrict samples, int count, uint16_t factor) {
    for (int x = 0; x < count; ++x) {
        const auto scaled = static_cast<uint16_t>(static_cast<uint16_t>(samples[x] * factor) /
                                                  uint16_t{CImageProc::kNeutralWhiteBalance});
        samples[x] = static_cast<uint8_t>(scaled > 255 ? 255 : scaled);
    }
}

void balanceSamples(uint8_t* samples, int count, int32_t factor, const uint8_t* lut) {
    if (factor >= 0 && factor <= kWideFactor) {
        scaleSamples(samples, count, static_cast<uint16_t>(factor));
    } else {
        mapThrough(samples, count, lut);
    }
}

// One Debayer run: the frame, its roles and the white balance read at the start.
class Demosaic {
  public:
    Demosaic(const uint8_t* src, int32_t width, int32_t height, const BayerRoles& roles,
             const CImageProc::WhiteBalance& balance)
        : src_(src), width_(width), height_(height), roles_(roles), balance_(balance) {}

    void run(uint8_t* dst, int32_t outType) const {
        const size_t pixelBytes = outType == CImageProc::kLuminance ? 1
                                  : outType == CImageProc::kRGB24   ? 3
                                                                    : 2;
        const size_t rowBytes = pixelBytes * width_;
        const int32_t evenWidth = width_ & ~1;
        const int32_t evenHeight = height_ & ~1;
        Planes planes;
        for (int32_t y = 0; y < evenHeight; ++y) {
            uint8_t* row = dst + rowBytes * y;
            for (int32_t x0 = 0; x0 < evenWidth; x0 += kStretch) {
                const int32_t x1 = std::min(evenWidth, x0 + kStretch);
                buildStretch(y, x0, x1, planes);
                write(planes, x1 - x0, outType, row + pixelBytes * x0);
            }
            if (evenWidth != width_) {
                std::memcpy(row + pixelBytes * evenWidth, row + pixelBytes * (evenWidth - 1),
                            pixelBytes);
            }
        }
        if (evenHeight != height_) {
            std::memcpy(dst + rowBytes * evenHeight, dst + rowBytes * (evenHeight - 1), rowBytes);
        }
    }

  private:
    // The colour planes of pixels x0 .. x1 - 1 of row y.
    void buildStretch(int32_t y, int32_t x0, int32_t x1, Planes& planes) const {
        const int32_t top = y & ~1;
        if (top == 0 || top + 2 == height_) {
            edgePixels(y, x0, x1, planes, x0);
            return;
        }
        // Blocks at column 0 and, for an even width, at width - 2 are on the edge.
        const int32_t interiorEnd = (width_ & 1) != 0 ? width_ - 1 : width_ - 2;
        const int32_t from = std::max(x0, 2);
        const int32_t to = std::min(x1, interiorEnd);
        edgePixels(y, x0, std::min(x1, from), planes, x0);
        if (from < to) {
            interior(y, from, to, planes, x0);
        }
        edgePixels(y, std::max(from, to), x1, planes, x0);
    }

    void interior(int32_t y, int32_t from, int32_t to, Planes& planes, int32_t x0) const {
        const uint8_t* mid = src_ + static_cast<size_t>(width_) * y + from;
        const int32_t rowInBlock = y & 1;
        const bool redRow = roles_.redRow(rowInBlock);
        const int32_t colourSite = redRow ? roles_.red : roles_.blue;
        const auto fill = (colourSite & 1) == 0 ? interiorRow<true> : interiorRow<false>;
        const int32_t offset = from - x0;
        uint8_t* own = (redRow ? planes.red : planes.blue) + offset;
        uint8_t* opposite = (redRow ? planes.blue : planes.red) + offset;
        uint8_t* green = planes.green + offset;
        int pairs = (to - from) / 2;
        // The loops read the pair after the last one; at an odd width's end
        // that reaches past the row, so the last pair is built from a copy.
        const bool atOddEnd = to == width_ - 1;
        if (atOddEnd) {
            --pairs;
        }
        fill(mid - width_, mid, mid + width_, pairs, own, green, opposite);
        if (atOddEnd) {
            uint8_t rows[3][6] = {};
            for (int32_t r = 0; r < 3; ++r) {
                std::memcpy(rows[r], mid + (r - 1) * width_ + 2 * pairs - 2, 5);
            }
            const int32_t last = 2 * pairs;
            fill(rows[0] + 2, rows[1] + 2, rows[2] + 2, 1, own + last, green + last,
                 opposite + last);
        }
    }

    // Pixels of edge blocks: red and blue from the block's red and blue sites;
    // green sites keep their own green, the others the mean of the two.
    void edgePixels(int32_t y, int32_t from, int32_t to, Planes& planes, int32_t x0) const {
        const int32_t top = y & ~1;
        for (int32_t x = from; x < to; ++x) {
            const uint8_t* block = src_ + static_cast<size_t>(width_) * top + (x & ~1);
            const auto sample = [&](int32_t position) {
                return block[(position >> 1) * width_ + (position & 1)];
            };
            const int32_t position = (y - top) * 2 + (x & 1);
            const int32_t i = x - x0;
            planes.red[i] = sample(roles_.red);
            planes.blue[i] = sample(roles_.blue);
            planes.green[i] =
                roles_.isGreen(position)
                    ? sample(position)
                    : static_cast<uint8_t>(
                          (sample(roles_.greenOnRedRow) + sample(roles_.greenOnBlueRow)) >> 1);
        }
    }

    void write(Planes& planes, int32_t count, int32_t outType, uint8_t* out) const {
        if (balance_.active) {
            balanceSamples(planes.red, count, balance_.red, balance_.redLut.data());
            balanceSamples(planes.blue, count, balance_.blue, balance_.blueLut.data());
        }
        switch (outType) {
            case CImageProc::kLuminance:
                luminance(planes.red, planes.green, planes.blue, count, out);
                break;
            case CImageProc::kRGB24:
                interleaveBGR(planes.red, planes.green, planes.blue, count, out);
                break;
            default:
                lumaChroma(planes, count, out);
        }
    }

    const uint8_t* src_;
    int32_t width_;
    int32_t height_;
    BayerRoles roles_;
    const CImageProc::WhiteBalance& balance_;
};

}  // namespace

void CImageProc::Debayer(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                         int32_t outType, bool flipColumn, bool flipRow) const {
    if (src == nullptr || dst == nullptr || width < 2 || height < 2 || outType < kLuminance ||
        outType > kYUV) {
        return;
    }
    // Turning a frame over moves its cell only when the turned dimension is even;
    // with an odd count the last row (column) lands on the first with its phase.
    const BayerRoles roles =
        bayerRoles(flipLayout_, flipColumn && height % 2 == 0, flipRow && width % 2 == 0);
    const auto balance = whiteBalance();
    Demosaic(src, width, height, roles, *balance).run(dst, outType);
}
