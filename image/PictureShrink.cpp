#include "image/PictureShrink.h"

#include <cstdint>
#include <vector>

namespace {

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

}  // namespace

QImage shrinkPicture(const QImage& source, int width, int height) {
    if (source.format() != QImage::Format_RGB888 || width <= 0 || height <= 0 ||
        width > source.width() || height > source.height()) {
        return {};
    }
    QImage target(width, height, QImage::Format_RGB32);
    if (target.isNull()) {
        return {};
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
    return target;
}
