#include "image/DisplayStretch.h"

#include <cmath>

namespace {

constexpr int kSampleValues = 65536;
constexpr uint32_t kOpaque = 0xff000000u;
constexpr uint32_t kSaturated = 0xffff0000u;

}  // namespace

DisplayStretch::DisplayStretch(double black, double white) : levels_(kSampleValues, 0) {
    const auto step = static_cast<float>((white - black) / 255);
    if (step == 0 || !std::isfinite(step)) {
        return;  // no range to stretch over: everything is black
    }
    const double origin = std::trunc(black);
    for (int sample = 0; sample < kSampleValues; ++sample) {
        const float level = std::roundf(static_cast<float>(sample - origin) / step);
        if (level >= 255) {
            levels_[sample] = 255;
        } else if (level > 0) {
            levels_[sample] = static_cast<uint8_t>(level);
        }
    }
}

void DisplayStretch::renderGray(const uint16_t* gray, QImage& picture) const {
    std::vector<uint32_t> pixels(kSampleValues);
    for (int sample = 0; sample < kSampleValues; ++sample) {
        pixels[sample] = kOpaque | levels_[sample] * 0x010101u;
    }
    pixels[kSampleValues - 1] = kSaturated;

    const int width = picture.width();
    for (int row = 0; row < picture.height(); ++row) {
        auto* out = reinterpret_cast<uint32_t*>(picture.scanLine(row));
        const uint16_t* in = gray + static_cast<size_t>(row) * static_cast<size_t>(width);
        for (int column = 0; column < width; ++column) {
            out[column] = pixels[in[column]];
        }
    }
}

void DisplayStretch::renderColour(const uint16_t* red, const uint16_t* green, const uint16_t* blue,
                                  QImage& picture) const {
    const uint8_t* levels = levels_.data();
    const int width = picture.width();
    for (int row = 0; row < picture.height(); ++row) {
        auto* out = reinterpret_cast<uint32_t*>(picture.scanLine(row));
        const size_t start = static_cast<size_t>(row) * static_cast<size_t>(width);
        for (int column = 0; column < width; ++column) {
            const size_t index = start + static_cast<size_t>(column);
            out[column] = kOpaque | static_cast<uint32_t>(levels[red[index]]) << 16 |
                          static_cast<uint32_t>(levels[green[index]]) << 8 | levels[blue[index]];
        }
    }
}
