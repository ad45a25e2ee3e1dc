// Software binning in place. An output row is made a stretch at a time: the
// input rows of its blocks are added column by column into sums on the stack,
// then each output sample adds its block's columns. Every stretch is read into
// the sums before any output of it is written, and an output row never lands
// on input a later output still needs (it lies in rows already binned), so one
// buffer serves as input and output. Bins 2, 3 and 4 have loops of their own;
// other bins, and the last row and column of an odd-sized mosaic, take the
// sample-by-sample path.
#include <algorithm>
#include <cstddef>
#include <utility>

#include "zlk/ImageProc.h"
#include "zlk/VectorLoop.h"

namespace {

// Input columns summed at a time.
constexpr size_t kColumns = 1024;

template <typename Sample>
struct Binned;

template <>
struct Binned<uint8_t> {
    // Column sums of up to 4 rows, block sums of up to 16 samples.
    using ColumnSum = uint16_t;
    // Output of a block sum over `count` samples of a bin x bin block.
    static uint8_t value(uint64_t sum, uint64_t count, uint64_t blockSize) {
        return static_cast<uint8_t>(std::min<uint64_t>(sum * blockSize / count, 255));
    }
    template <int Bin>
    static uint8_t full(uint32_t sum) {
        return static_cast<uint8_t>(std::min<uint32_t>(sum, 255));
    }
};

template <>
struct Binned<uint16_t> {
    using ColumnSum = uint32_t;
    static uint16_t value(uint64_t sum, uint64_t count, uint64_t) {
        return static_cast<uint16_t>(std::min<uint64_t>(sum / count, 65535));
    }
    template <int Bin>
    static uint16_t full(uint32_t sum) {
        return static_cast<uint16_t>(std::min<uint32_t>(sum / (Bin * Bin), 65535));
    }
};

// sums[i] = column i summed over Bin rows, `rowStep` samples apart.
template <int Bin, typename Sample, typename ColumnSum, size_t... M>
ZLK_VECTOR_LOOP void sumRows(const Sample* __restrict first, size_t rowStep, size_t count,
                             ColumnSum* __restrict sums, std::index_sequence<M...>) {
    for (size_t i = 0; i < count; ++i) {
        sums[i] = static_cast<ColumnSum>((0u + ... + first[M * rowStep + i]));
    }
}

// sums[0] + sums[Step] + ... + sums[(Bin - 1) x Step], written out so the loops
// around it have no inner loop.
template <int Step, typename ColumnSum, size_t... L>
uint32_t blockSum(const ColumnSum* sums, std::index_sequence<L...>) {
    return (0u + ... + sums[L * Step]);
}

template <int Bin, typename Sample, typename ColumnSum>
ZLK_VECTOR_LOOP void binColumns(const ColumnSum* __restrict sums, size_t count,
                                Sample* __restrict out) {
    for (size_t x = 0; x < count; ++x) {
        out[x] = Binned<Sample>::template full<Bin>(
            blockSum<1>(sums + x * Bin, std::make_index_sequence<Bin>()));
    }
}

// Pairs of outputs of a mosaic: the even one sums the block's even columns, the
// odd one its odd columns.
template <int Bin, typename Sample, typename ColumnSum>
ZLK_VECTOR_LOOP void binColumnPairs(const ColumnSum* __restrict sums, size_t pairs,
                                    Sample* __restrict out) {
    for (size_t p = 0; p < pairs; ++p) {
        const ColumnSum* block = sums + p * 2 * Bin;
        out[2 * p] =
            Binned<Sample>::template full<Bin>(blockSum<2>(block, std::make_index_sequence<Bin>()));
        out[2 * p + 1] = Binned<Sample>::template full<Bin>(
            blockSum<2>(block + 1, std::make_index_sequence<Bin>()));
    }
}

template <int Bin, typename Sample, typename ColumnSum>
void sumRows(const Sample* first, size_t rowStep, size_t count, ColumnSum* sums) {
    sumRows<Bin>(first, rowStep, count, sums, std::make_index_sequence<Bin>());
}

template <int Bin, typename Sample>
void binPlain(Sample* buffer, size_t width, size_t height) {
    using ColumnSum = typename Binned<Sample>::ColumnSum;
    constexpr size_t kStretch = kColumns / Bin;
    const size_t inWidth = width * Bin;
    ColumnSum sums[kColumns];
    for (size_t y = 0; y < height; ++y) {
        const Sample* in = buffer + y * Bin * inWidth;
        Sample* out = buffer + y * width;
        for (size_t x0 = 0; x0 < width; x0 += kStretch) {
            const size_t count = std::min(kStretch, width - x0);
            sumRows<Bin>(in + x0 * Bin, inWidth, count * Bin, sums);
            binColumns<Bin>(sums, count, out + x0);
        }
    }
}

// Output (row, column) of a mosaic binned by `bin`: the samples of its colour in
// its block that lie inside the input, scaled to a full block.
template <typename Sample>
Sample bayerSample(const Sample* buffer, size_t inWidth, size_t inHeight, size_t row, size_t column,
                   size_t bin) {
    const size_t top = row / 2 * 2 * bin + row % 2;
    const size_t left = column / 2 * 2 * bin + column % 2;
    uint64_t sum = 0;
    uint64_t count = 0;
    for (size_t r = top; r < std::min(top + 2 * bin, inHeight); r += 2) {
        for (size_t c = left; c < std::min(left + 2 * bin, inWidth); c += 2) {
            sum += buffer[r * inWidth + c];
            ++count;
        }
    }
    return Binned<Sample>::value(sum, count, bin * bin);
}

template <typename Sample>
void binBayerSampleBySample(Sample* buffer, size_t width, size_t height, size_t bin,
                            size_t fromRow) {
    for (size_t row = fromRow; row < height; ++row) {
        for (size_t column = 0; column < width; ++column) {
            buffer[row * width + column] =
                bayerSample(buffer, width * bin, height * bin, row, column, bin);
        }
    }
}

template <int Bin, typename Sample>
void binBayer(Sample* buffer, size_t width, size_t height) {
    using ColumnSum = typename Binned<Sample>::ColumnSum;
    constexpr size_t kPairs = kColumns / (2 * Bin);
    const size_t inWidth = width * Bin;
    const size_t pairs = width / 2;
    const size_t evenHeight = height & ~size_t{1};
    ColumnSum sums[kColumns];
    for (size_t row = 0; row < evenHeight; ++row) {
        const Sample* in = buffer + (row / 2 * 2 * Bin + row % 2) * inWidth;
        Sample* out = buffer + row * width;
        for (size_t p0 = 0; p0 < pairs; p0 += kPairs) {
            const size_t count = std::min(kPairs, pairs - p0);
            sumRows<Bin>(in + p0 * 2 * Bin, 2 * inWidth, count * 2 * Bin, sums);
            binColumnPairs<Bin>(sums, count, out + 2 * p0);
        }
        if (width % 2 != 0) {
            out[width - 1] = bayerSample(buffer, inWidth, height * Bin, row, width - 1, Bin);
        }
    }
    binBayerSampleBySample(buffer, width, height, Bin, evenHeight);
}

template <typename Sample>
void binPlainSampleBySample(Sample* buffer, size_t width, size_t height, size_t bin) {
    const size_t inWidth = width * bin;
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            uint64_t sum = 0;
            for (size_t m = 0; m < bin; ++m) {
                const Sample* in = buffer + (y * bin + m) * inWidth + x * bin;
                for (size_t l = 0; l < bin; ++l) {
                    sum += in[l];
                }
            }
            buffer[y * width + x] = Binned<Sample>::value(sum, bin * bin, bin * bin);
        }
    }
}

template <typename Sample>
void softBin(Sample* buffer, size_t width, size_t height, int32_t bin, bool keepMosaic) {
    switch (bin) {
        case 2:
            keepMosaic ? binBayer<2>(buffer, width, height) : binPlain<2>(buffer, width, height);
            break;
        case 3:
            keepMosaic ? binBayer<3>(buffer, width, height) : binPlain<3>(buffer, width, height);
            break;
        case 4:
            keepMosaic ? binBayer<4>(buffer, width, height) : binPlain<4>(buffer, width, height);
            break;
        default:
            keepMosaic ? binBayerSampleBySample(buffer, width, height, bin, 0)
                       : binPlainSampleBySample(buffer, width, height, bin);
    }
}

void softBin(uint8_t* buf8, uint16_t* buf16, int32_t width, int32_t height, int32_t bin, bool is16,
             bool keepMosaic) {
    if (bin <= 1 || width <= 0 || height <= 0) {
        return;
    }
    if (is16 && buf16 != nullptr) {
        softBin(buf16, width, height, bin, keepMosaic);
    } else if (!is16 && buf8 != nullptr) {
        softBin(buf8, width, height, bin, keepMosaic);
    }
}

}  // namespace

void CImageProc::SoftBin(uint8_t* buf8, uint16_t* buf16, int32_t width, int32_t height, int32_t bin,
                         bool is16) {
    softBin(buf8, buf16, width, height, bin, is16, false);
}

void CImageProc::SoftBinBayer(uint8_t* buf8, uint16_t* buf16, int32_t width, int32_t height,
                              int32_t bin, bool is16) {
    softBin(buf8, buf16, width, height, bin, is16, true);
}
