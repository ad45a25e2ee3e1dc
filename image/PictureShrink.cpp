#include "image/PictureShrink.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "image/VectorClones.h"

namespace {

constexpr uint16_t kSaturated = 65535;
// Each gray sample adds its level to the low bits of a 32-bit column sum and, when
// saturated, one to its top bits; this many rows fit both parts.
constexpr int kCountShift = 20;
constexpr uint32_t kCountUnit = 1u << kCountShift;
constexpr uint32_t kLevelMask = kCountUnit - 1;
constexpr int kRowsPerPass = 4095;  // 4095 x 255 < 2^20, 4095 < 2^12
// Pixels of at most this many columns and rows take the quicker uniform path.
constexpr int kUniformLimit = 16;

// The first source index of each target index, plus the end: target k takes
// source indexes [starts[k], starts[k + 1]).
std::vector<int> spanStarts(int sourceLength, int targetLength) {
    std::vector<int> starts(static_cast<size_t>(targetLength) + 1);
    for (int target = 0; target <= targetLength; ++target) {
        starts[target] =
            static_cast<int>(static_cast<int64_t>(target) * sourceLength / targetLength);
    }
    return starts;
}

// Gives `target` a buffer of its own of the size asked for, keeping the one it has
// when it can. False for a size larger than the source's or not positive.
bool prepareTarget(int sourceWidth, int sourceHeight, int width, int height, QImage& target) {
    if (width <= 0 || height <= 0 || width > sourceWidth || height > sourceHeight) {
        return false;
    }
    if (target.width() != width || target.height() != height ||
        target.format() != QImage::Format_RGB32 || !target.isDetached()) {
        target = QImage(width, height, QImage::Format_RGB32);
    }
    return !target.isNull();
}

// The factors of the means of a row of target pixels whose source rows number
// `rowCount`.
struct MeanFactors {
    int rowCount = 0;  // 0: not computed
    std::vector<double> bias;
    std::vector<double> scale;
};

const MeanFactors& factorsFor(std::array<MeanFactors, 2>& kept, int rowCount,
                              const std::vector<int>& columns) {
    for (const MeanFactors& factors : kept) {
        if (factors.rowCount == rowCount) {
            return factors;
        }
    }
    MeanFactors& factors = kept[0].rowCount == 0 ? kept[0] : kept[1];
    const size_t width = columns.size() - 1;
    factors.rowCount = rowCount;
    factors.bias.resize(width);
    factors.scale.resize(width);
    for (size_t column = 0; column < width; ++column) {
        const uint64_t count = static_cast<uint64_t>(rowCount) *
                               static_cast<uint64_t>(columns[column + 1] - columns[column]);
        factors.bias[column] = static_cast<double>(count / 2) + 0.5;
        factors.scale[column] = 1.0 / static_cast<double>(count);
    }
    return factors;
}

// sums[c] += levels[c], plus one in the count bits for a saturated sample.
VP_AVX2_CLONES void addRowLevels(uint32_t* __restrict sums, const uint8_t* __restrict levels,
                                 const uint16_t* __restrict samples, size_t count) {
    for (size_t column = 0; column < count; ++column) {
        sums[column] += levels[column] + (samples[column] == kSaturated ? kCountUnit : 0u);
    }
}

// Rounded-down means (x + count / 2) / count of values x below 256 count, for
// a count of pixels from 2 to 256: (x + count / 2) * m >> 32, with m = 2^32 /
// count rounded up, is exact there since count^2 < 2^24.
struct UniformMean {
    explicit UniformMean(uint32_t count)
        : half(count / 2),
          multiplier(static_cast<uint32_t>(((uint64_t{1} << 32) + count - 1) / count)) {}
    uint32_t half;
    uint32_t multiplier;
};

// A row of target pixels when every one covers `Across` columns and `down`
// rows of sums (at most 16 each, so no level sum reaches the count bits).
template <int Across>
VP_AVX2_CLONES void writeUniformRow(const uint32_t* __restrict sums, UniformMean mean,
                                    uint32_t saturatedLevel, int width, QRgb* __restrict out) {
    for (int column = 0; column < width; ++column) {
        uint32_t total = 0;
        for (int k = 0; k < Across; ++k) {
            total += sums[column * Across + k];
        }
        const uint32_t saturated = total >> kCountShift;
        const uint32_t green = (total & kLevelMask) - saturated * saturatedLevel;
        const uint32_t red = green + 255 * saturated;
        const auto level = [&](uint32_t value) {
            return static_cast<uint32_t>(
                (static_cast<uint64_t>(value + mean.half) * mean.multiplier) >> 32);
        };
        const uint32_t g = level(green);
        out[column] = 0xff000000u | level(red) << 16 | g << 8 | g;
    }
}

using UniformRowWriter = void (*)(const uint32_t*, UniformMean, uint32_t, int, QRgb*);

template <int... Across>
UniformRowWriter uniformRowWriter(int across, std::integer_sequence<int, Across...>) {
    UniformRowWriter writer = nullptr;
    ((across == Across + 1 ? writer = &writeUniformRow<Across + 1> : writer), ...);
    return writer;
}

}  // namespace

QImage shrinkPicture(const QImage& source, int width, int height) {
    QImage target;
    if (!shrinkPictureInto(source, width, height, target)) {
        return {};
    }
    return target;
}

bool shrinkPictureInto(const QImage& source, int width, int height, QImage& target) {
    if (source.format() != QImage::Format_RGB888 ||
        !prepareTarget(source.width(), source.height(), width, height, target)) {
        return false;
    }
    const std::vector<int> columns = spanStarts(source.width(), width);
    const std::vector<int> rows = spanStarts(source.height(), height);
    std::vector<uint64_t> sums(static_cast<size_t>(width) * 3);

    for (int targetRow = 0; targetRow < height; ++targetRow) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int sourceRow = rows[targetRow]; sourceRow < rows[targetRow + 1]; ++sourceRow) {
            const uchar* in = source.constScanLine(sourceRow);
            for (int targetColumn = 0; targetColumn < width; ++targetColumn) {
                uint64_t red = 0;
                uint64_t green = 0;
                uint64_t blue = 0;
                for (int column = columns[targetColumn]; column < columns[targetColumn + 1];
                     ++column) {
                    red += in[3 * column];
                    green += in[3 * column + 1];
                    blue += in[3 * column + 2];
                }
                uint64_t* sum = sums.data() + 3 * static_cast<size_t>(targetColumn);
                sum[0] += red;
                sum[1] += green;
                sum[2] += blue;
            }
        }
        const uint64_t rowCount = static_cast<uint64_t>(rows[targetRow + 1] - rows[targetRow]);
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(targetRow));
        for (int targetColumn = 0; targetColumn < width; ++targetColumn) {
            const uint64_t count =
                rowCount * static_cast<uint64_t>(columns[targetColumn + 1] - columns[targetColumn]);
            const uint64_t* sum = sums.data() + 3 * static_cast<size_t>(targetColumn);
            const auto mean = [&](int channel) {
                return static_cast<int>((sum[channel] + count / 2) / count);
            };
            out[targetColumn] = qRgb(mean(0), mean(1), mean(2));
        }
    }
    return true;
}

bool shrinkGrayInto(const uint16_t* gray, int sourceWidth, int sourceHeight,
                    const DisplayStretch& stretch, int width, int height, QImage& target) {
    if (!gray || !prepareTarget(sourceWidth, sourceHeight, width, height, target)) {
        return false;
    }
    const std::vector<int> columns = spanStarts(sourceWidth, width);
    const std::vector<int> rows = spanStarts(sourceHeight, height);
    const auto sourceColumns = static_cast<size_t>(sourceWidth);
    // A stretched gray pixel has three equal levels, except a saturated one, which
    // is (255, 0, 0). The green and blue sums are the sums of the levels without
    // those of the saturated samples, and the red sum adds 255 for each of them.
    const uint32_t saturatedLevel = stretch.level(kSaturated);
    std::vector<uint8_t> rowLevels(sourceColumns);
    std::vector<uint32_t> columnSums(sourceColumns);
    // Adds the rows first ... end - 1 to the column sums.
    const auto sumRows = [&](int first, int end) {
        std::fill(columnSums.begin(), columnSums.end(), 0);
        for (int row = first; row < end; ++row) {
            const uint16_t* in = gray + static_cast<size_t>(row) * sourceColumns;
            stretch.writeLevels(in, sourceWidth, rowLevels.data());
            addRowLevels(columnSums.data(), rowLevels.data(), in, sourceColumns);
        }
    };

    // Pixels that all cover the same few columns and rows take the quicker path.
    const int across = sourceWidth / width;
    const int down = sourceHeight / height;
    if (sourceWidth % width == 0 && sourceHeight % height == 0 && across <= kUniformLimit &&
        down <= kUniformLimit && across * down >= 2) {
        const UniformRowWriter writeRow =
            uniformRowWriter(across, std::make_integer_sequence<int, kUniformLimit>());
        const UniformMean mean(static_cast<uint32_t>(across * down));
        for (int targetRow = 0; targetRow < height; ++targetRow) {
            sumRows(rows[targetRow], rows[targetRow + 1]);
            writeRow(columnSums.data(), mean, saturatedLevel, width,
                     reinterpret_cast<QRgb*>(target.scanLine(targetRow)));
        }
        return true;
    }

    std::vector<uint64_t> levelSums(static_cast<size_t>(width));
    std::vector<uint64_t> saturatedCounts(static_cast<size_t>(width));
    // Means are taken as (sum + count / 2) / count rounded down, computed as
    // (sum + bias) * scale with bias = count / 2 + 1/2 and scale = 1 / count: the
    // half moves the quotient at least 1 / (2 count) away from a whole number, far
    // beyond the rounding of the double product. Row spans have at most two
    // lengths, so the factors of each are kept.
    std::array<MeanFactors, 2> factors;
    for (int targetRow = 0; targetRow < height; ++targetRow) {
        std::fill(levelSums.begin(), levelSums.end(), 0);
        std::fill(saturatedCounts.begin(), saturatedCounts.end(), 0);
        for (int first = rows[targetRow]; first < rows[targetRow + 1]; first += kRowsPerPass) {
            sumRows(first, std::min(first + kRowsPerPass, rows[targetRow + 1]));
            for (int targetColumn = 0; targetColumn < width; ++targetColumn) {
                uint64_t level = 0;
                uint64_t saturated = 0;
                for (int column = columns[targetColumn]; column < columns[targetColumn + 1];
                     ++column) {
                    level += columnSums[column] & kLevelMask;
                    saturated += columnSums[column] >> kCountShift;
                }
                levelSums[targetColumn] += level - saturated * saturatedLevel;
                saturatedCounts[targetColumn] += saturated;
            }
        }
        const MeanFactors& mean =
            factorsFor(factors, rows[targetRow + 1] - rows[targetRow], columns);
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(targetRow));
        for (int targetColumn = 0; targetColumn < width; ++targetColumn) {
            const auto level = [&](uint64_t total) {
                return static_cast<uint32_t>(
                    (static_cast<double>(total) + mean.bias[targetColumn]) *
                    mean.scale[targetColumn]);
            };
            const uint64_t green = levelSums[targetColumn];
            const uint32_t g = level(green);
            out[targetColumn] =
                0xff000000u | level(green + 255 * saturatedCounts[targetColumn]) << 16 | g << 8 | g;
        }
    }
    return true;
}
