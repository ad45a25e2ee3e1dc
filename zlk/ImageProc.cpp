/*
 * Carries out the frame operations declared in ImageProc.h: the static ones work only on their
 * arguments through small sample loops, and the member ones use the Bayer cell and the
 * white-balance set. A white-balance set is built in full by whiteBalanceFor, swapped in under the
 * mutex, and read by copying the shared pointer under the same mutex, so a reader keeps one set
 * for as long as it holds it. The constructor installs a neutral set, so whiteBalance_ is non-null
 * from then on. Sizes pass through sampleCount, which turns non-positive dimensions into an empty
 * run.
 */
#include "zlk/ImageProc.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "zlk/VectorLoop.h"

namespace {

std::shared_ptr<const CImageProc::WhiteBalance> whiteBalanceFor(int32_t red, int32_t blue) {
    auto balance = std::make_shared<CImageProc::WhiteBalance>();
    balance->active = red != 50 || blue != 50;
    balance->red = red;
    balance->blue = blue;
    for (int32_t i = 0; i < 256; ++i) {
        // Negative factors clamp to 0 and large products to 255; for example, red = 75 and i = 200
        // gives 15000 / 50 = 300, stored as 255.
        balance->redLut[i] = static_cast<uint8_t>(std::clamp(i * red / 50, 0, 255));
        balance->blueLut[i] = static_cast<uint8_t>(std::clamp(i * blue / 50, 0, 255));
    }
    return balance;
}

size_t sampleCount(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    // Multiplying in size_t keeps a large width x height from overflowing int32_t.
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// Exchanges low[i] with high[count - 1 - i]: reverses the span from low to the
// end of high when the two are its halves.
template <typename Sample>
ZLK_VECTOR_LOOP void swapReversed(Sample* __restrict low, Sample* __restrict high, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Sample kept = low[i];
        low[i] = high[count - 1 - i];
        high[count - 1 - i] = kept;
    }
}

ZLK_VECTOR_LOOP void swapBytes(uint8_t* __restrict first, uint8_t* __restrict second,
                               size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t kept = first[i];
        first[i] = second[i];
        second[i] = kept;
    }
}

// Reverses `count` samples in place.
template <typename Sample>
void reverse(Sample* samples, size_t count) {
    // For an odd count the middle sample stays in place: count = 5 gives high = samples + 3,
    // swapping 0 with 4 and 1 with 3.
    swapReversed(samples, samples + (count - count / 2), count / 2);
}

template <typename Sample>
void flipSamples(Sample* samples, size_t width, size_t height, bool flipColumn, bool flipRow) {
    if (flipColumn && flipRow) {
        // Reversing the whole buffer as one run reverses the row order and each row at once, which
        // is the 180-degree turn.
        reverse(samples, width * height);
    } else if (flipRow) {
        for (size_t row = 0; row < height; ++row) {
            reverse(samples + row * width, width);
        }
    } else if (flipColumn) {
        const size_t rowBytes = width * sizeof(Sample);
        auto* bytes = reinterpret_cast<uint8_t*>(samples);
        // Whole rows are exchanged as bytes, so one loop serves both sample sizes; for an odd
        // height the middle row is never touched.
        for (size_t row = 0; row < height / 2; ++row) {
            swapBytes(bytes + row * rowBytes, bytes + (height - 1 - row) * rowBytes, rowBytes);
        }
    }
}

// Table lookups do not vectorise (no gathers of bytes or words); four at a time
// keeps the loads independent.
template <typename Sample>
void mapThrough(Sample* samples, const Sample* lut, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const Sample a = lut[samples[i]];
        const Sample b = lut[samples[i + 1]];
        const Sample c = lut[samples[i + 2]];
        const Sample d = lut[samples[i + 3]];
        samples[i] = a;
        samples[i + 1] = b;
        samples[i + 2] = c;
        samples[i + 3] = d;
    }
    // This handles the remainder of up to three samples; count = 10 does two blocks of four, then
    // two single samples.
    for (; i < count; ++i) {
        samples[i] = lut[samples[i]];
    }
}

// pixel = (pixel - dark, or 0) + add - subtract, kept within 0..255; one of add
// and subtract is 0. Narrow types keep the vector lanes narrow.
ZLK_VECTOR_LOOP void subtractDark(uint8_t* __restrict pixels, const uint8_t* __restrict dark,
                                  size_t count, uint8_t add, uint8_t subtract) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t difference = pixels[i] > dark[i] ? pixels[i] - dark[i] : 0;
        // The sum is widened to 16 bits so that 250 + 10 caps at 255 instead of wrapping to 4.
        const uint16_t raised = difference + add;
        const uint8_t capped = raised > 255 ? 255 : raised;
        pixels[i] = capped > subtract ? capped - subtract : 0;
    }
}

}  // namespace

CImageProc::CImageProc() {
    // The cell is set first, and InitTables then installs a neutral set, so whiteBalance() never
    // returns null.
    SetBayerPattern(0);
    InitTables();
}

void CImageProc::InitTables() {
    CalcWBLut(50, 50);
}

void CImageProc::SetBayerPattern(int32_t type) {
    bayerType_ = type;
    if (const auto cell = bayerCell(type)) {
        bayerLayout_ = *cell;
        flipLayout_ = swappedRedBlue(*cell);
    }
}

void CImageProc::CalcWBLut(int32_t red, int32_t blue) {
    auto balance = whiteBalanceFor(red, blue);
    std::lock_guard lock(whiteBalanceMutex_);
    // The new set is built before the lock is taken; the lock is declared after balance and
    // released first, so the previous set, now held in balance, is freed outside the lock unless a
    // Debayer run still holds it.
    whiteBalance_.swap(balance);
}

std::shared_ptr<const CImageProc::WhiteBalance> CImageProc::whiteBalance() const {
    std::lock_guard lock(whiteBalanceMutex_);
    // Copying the pointer under the lock keeps the reference count change and the read from racing
    // with a swap.
    return whiteBalance_;
}

void CImageProc::Flip(void* buf, int32_t width, int32_t height, bool is16, bool flipColumn,
                      bool flipRow) {
    if (buf == nullptr || sampleCount(width, height) == 0) {
        return;
    }
    if (is16) {
        flipSamples(static_cast<uint16_t*>(buf), width, height, flipColumn, flipRow);
    } else {
        flipSamples(static_cast<uint8_t*>(buf), width, height, flipColumn, flipRow);
    }
}

void CImageProc::ApplyLut8(uint8_t* buf, const uint8_t* lut, int32_t width, int32_t height) {
    if (buf != nullptr && lut != nullptr) {
        mapThrough(buf, lut, sampleCount(width, height));
    }
}

void CImageProc::ApplyLut16(uint16_t* buf, const uint16_t* lut, int32_t width, int32_t height) {
    if (buf != nullptr && lut != nullptr) {
        mapThrough(buf, lut, sampleCount(width, height));
    }
}

void CImageProc::SubtractDarkFrame(uint8_t* buf, int32_t width, int32_t height, int32_t offset,
                                   const uint8_t* dark) {
    if (buf == nullptr || dark == nullptr) {
        return;
    }
    const auto add = static_cast<uint8_t>(std::clamp(offset, 0, 255));
    // Only one of add and subtract can be non-zero; offset = -20 gives add 0 and subtract 20, and
    // offsets beyond 255 either way clamp.
    const auto subtract = static_cast<uint8_t>(std::clamp(-offset, 0, 255));
    subtractDark(buf, dark, sampleCount(width, height), add, subtract);
}

void CImageProc::CellStats(const void* frame, int32_t x0, int32_t y0, int32_t cellWidth,
                           int32_t cellHeight, int32_t stride, int32_t spread[3], int32_t mean[3],
                           bool is16) const {
    std::fill_n(spread, 3, 0);
    std::fill_n(mean, 3, 0);
    if (frame == nullptr || cellWidth < 2 || cellHeight < 2 || x0 < 0 || y0 < 0 ||
        stride - cellWidth < x0) {
        return;
    }
    const float rowStep = static_cast<float>(cellHeight) / 10.0f;
    const float columnStep = static_cast<float>(cellWidth) / 10.0f;
    // The samples of the grid: value, colour, and the byte the spread looks at.
    struct Sample {
        int32_t value;
        int32_t byte;
        int32_t colour;
    };
    // 10 x 10 quads of 4 samples fill all 400 entries, so every entry is written before the sums
    // read it.
    std::array<Sample, 400> samples;
    size_t taken = 0;
    for (int32_t a = 0; a < 10; ++a) {
        // A quad whose top-left is on the cell's last row or column would reach
        // outside the cell, and past the frame for a cell at its edge.
        const int32_t top = y0 + std::min(static_cast<int32_t>(a * rowStep), cellHeight - 2);
        for (int32_t b = 0; b < 10; ++b) {
            // Example: cellWidth = 5 gives a step of 0.5, so b = 9 maps to 4, capped at 3, and the
            // quad's right column is x0 + 4, the cell's last.
            const int32_t left = x0 + std::min(static_cast<int32_t>(b * columnStep), cellWidth - 2);
            for (int32_t dy = 0; dy < 2; ++dy) {
                for (int32_t dx = 0; dx < 2; ++dx) {
                    const int32_t row = top + dy;
                    const int32_t column = left + dx;
                    const size_t index = static_cast<size_t>(row) * stride + column;
                    Sample& sample = samples[taken++];
                    if (is16) {
                        sample.value = static_cast<const uint16_t*>(frame)[index];
                        sample.byte = sample.value >> 8;
                    } else {
                        sample.value = static_cast<const uint8_t*>(frame)[index];
                        sample.byte = sample.value;
                    }
                    // The colour comes from the absolute row and column parity in the unflipped
                    // cell, not from the position inside the cell.
                    sample.colour = bayerLayout_[(row % 2) * 2 + column % 2];
                }
            }
        }
    }
    std::array<int64_t, 3> sums{};
    std::array<int32_t, 3> counts{};
    for (const Sample& sample : samples) {
        sums[sample.colour] += sample.value;
        ++counts[sample.colour];
    }
    std::array<int64_t, 3> means{};
    for (size_t colour = 0; colour < 3; ++colour) {
        // Dividing 16-bit sums by 256 puts the mean on the 8-bit scale of sample.byte, which the
        // spread compares against.
        const int64_t sum = is16 ? sums[colour] / 256 : sums[colour];
        // The + 1 keeps a colour with no samples from dividing by zero; 100 samples summing to
        // 12000 give 12000 / 101 = 118.
        means[colour] = sum / (counts[colour] + 1);
        mean[colour] = static_cast<int32_t>(std::min<int64_t>(means[colour], 255));
    }
    std::array<int64_t, 3> deviations{};
    for (const Sample& sample : samples) {
        // The means used here are not capped at 255, unlike the ones handed out.
        deviations[sample.colour] += std::llabs(sample.byte - means[sample.colour]);
    }
    for (size_t colour = 0; colour < 3; ++colour) {
        spread[colour] = static_cast<int32_t>(10 * deviations[colour] / (counts[colour] + 1));
    }
}
