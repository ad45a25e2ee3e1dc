/*
 * Turns 16-bit sample planes into 8-bit pixels in QImage rows of two formats. The constructor
 * fills a 65536-entry level table from the black and white points, then hands that table to
 * VectorStretch::matching, which may supply a vector path. Gray pictures go through that path when
 * it exists, else through a table of packed pixels that marks 65535 red. Colour pictures and
 * writeLevels read the level table directly. ThreeBytes and FourBytes give the packing and row
 * writing for RGB888 and RGB32.
 */
#include "image/DisplayStretch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "image/VectorStretch.h"

namespace {

// One entry per possible uint16_t sample, so a sample can index levels_ and the pixel table with
// no bounds check.
constexpr int kSampleValues = 65536;

// Format_RGB888: a pixel packed into a word whose first three bytes in memory
// are its red, green and blue bytes.
struct ThreeBytes {
    // The fourth byte in memory is left zero, which writeRow's word merging relies on; on little
    // endian pack(1, 2, 3) is 0x030201.
    static constexpr uint32_t pack(uint8_t red, uint8_t green, uint8_t blue) {
        if constexpr (std::endian::native == std::endian::little) {
            return static_cast<uint32_t>(red) | static_cast<uint32_t>(green) << 8 |
                   static_cast<uint32_t>(blue) << 16;
        } else {
            return static_cast<uint32_t>(red) << 24 | static_cast<uint32_t>(green) << 16 |
                   static_cast<uint32_t>(blue) << 8;
        }
    }

    // Four pixels at a time go out as three aligned words (QImage rows start on
    // four-byte boundaries), so no store straddles a cache line; the last few
    // pixels of a row are written byte by byte.
    template <typename PixelAt>
    static void writeRow(uchar* out, int width, PixelAt pixelAt) {
        int column = 0;
        for (; column + 4 <= width; column += 4) {
            const uint32_t a = pixelAt(column);
            const uint32_t b = pixelAt(column + 1);
            const uint32_t c = pixelAt(column + 2);
            const uint32_t d = pixelAt(column + 3);
            uint32_t words[3];
            if constexpr (std::endian::native == std::endian::little) {
                // Bytes become a.r a.g a.b b.r | b.g b.b c.r c.g | c.b d.r d.g d.b, so four pixels
                // fill exactly twelve bytes.
                words[0] = a | b << 24;
                words[1] = b >> 8 | c << 16;
                words[2] = c >> 16 | d << 8;
            } else {
                words[0] = a | b >> 24;
                words[1] = b << 8 | c >> 16;
                words[2] = c << 16 | d >> 8;
            }
            // column is a multiple of 4, so the offset is a multiple of 12 and keeps each word
            // four-byte aligned.
            uchar* target = out + 3 * static_cast<size_t>(column);
            for (const uint32_t word : words) {
                std::memcpy(target, &word, sizeof word);
                target += sizeof word;
            }
        }
        for (; column < width; ++column) {
            const uint32_t pixel = pixelAt(column);
            // Only the first three bytes, which are red, green and blue in either byte order, so
            // nothing is written past the row's end.
            std::memcpy(out + 3 * static_cast<size_t>(column), &pixel, 3);
        }
    }
};

// Format_RGB32: 0xffRRGGBB in native byte order, one aligned word per pixel.
struct FourBytes {
    static constexpr uint32_t pack(uint8_t red, uint8_t green, uint8_t blue) {
        return 0xff000000u | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
               blue;
    }

    template <typename PixelAt>
    static void writeRow(uchar* out, int width, PixelAt pixelAt) {
        auto* pixels = reinterpret_cast<uint32_t*>(out);
        for (int column = 0; column < width; ++column) {
            pixels[column] = pixelAt(column);
        }
    }
};

template <typename Layout>
void renderGrayAs(const std::vector<uint8_t>& levels, const uint16_t* gray, QImage& picture) {
    // A packed pixel per sample value turns each gray pixel into one lookup (256 KiB of table).
    std::vector<uint32_t> pixels(kSampleValues);
    for (int sample = 0; sample < kSampleValues; ++sample) {
        const uint8_t level = levels[sample];
        pixels[sample] = Layout::pack(level, level, level);
    }
    // Set after the levels, so 65535 shows red whatever level it would stretch to.
    pixels[kSampleValues - 1] = Layout::pack(255, 0, 0);  // the saturation mark

    const uint32_t* table = pixels.data();
    const int width = picture.width();
    for (int row = 0; row < picture.height(); ++row) {
        // The plane is row-major with exactly width samples to a row.
        const uint16_t* in = gray + static_cast<size_t>(row) * static_cast<size_t>(width);
        Layout::writeRow(picture.scanLine(row), width,
                         [&](int column) { return table[in[column]]; });
    }
}

template <typename Layout>
void renderColourAs(const std::vector<uint8_t>& levels, const uint16_t* red, const uint16_t* green,
                    const uint16_t* blue, QImage& picture) {
    // Three independent levels make a pixel, so it is packed per pixel rather than looked up
    // whole.
    const uint8_t* level = levels.data();
    const int width = picture.width();
    for (int row = 0; row < picture.height(); ++row) {
        const size_t start = static_cast<size_t>(row) * static_cast<size_t>(width);
        Layout::writeRow(picture.scanLine(row), width, [&](int column) {
            const size_t index = start + static_cast<size_t>(column);
            return Layout::pack(level[red[index]], level[green[index]], level[blue[index]]);
        });
    }
}

void renderGrayWith(const VectorStretch& stretch, const uint16_t* gray, QImage& picture) {
    // Only renderGray calls this, after rejecting other formats, so anything not RGB888 is RGB32.
    const bool threeBytes = picture.format() == QImage::Format_RGB888;
    const int width = picture.width();
    for (int row = 0; row < picture.height(); ++row) {
        const uint16_t* in = gray + static_cast<size_t>(row) * static_cast<size_t>(width);
        uchar* out = picture.scanLine(row);
        if (threeBytes) {
            stretch.writeRGB888(in, width, out);
        } else {
            stretch.writeRGB32(in, width, out);
        }
    }
}

}  // namespace

// levels_ starts all zero, which is the result kept when fillLevels returns early. For example,
// black 100.7 and white 610.7 give origin 100 and step 2.
DisplayStretch::DisplayStretch(double black, double white)
    : levels_(kSampleValues, 0),
      origin_(std::trunc(black)),
      step_(static_cast<float>((white - black) / 255)) {
    // Must run before matching, which is given the filled table.
    fillLevels();
    vector_ = VectorStretch::matching(origin_, step_, levels_);
}

void DisplayStretch::fillLevels() {
    // step is 0 when white equals black, and non-finite when an input is.
    if (step_ == 0 || !std::isfinite(step_)) {
        return;  // no range to stretch over: everything is black
    }
    const auto levelOf = [&](int sample) -> uint8_t {
        // With origin 100 and step 2, sample 99 gives round(-0.5) = -1, so 0; 101 gives 1; 611
        // gives 256, clamped to 255; NaN passes neither test and gives 0.
        const float level = std::roundf(static_cast<float>(sample - origin_) / step_);
        if (level >= 255) {
            return 255;
        }
        return level > 0 ? static_cast<uint8_t>(level) : 0;
    };
    // With a rising stretch every sample at least one step below the black
    // point is 0 and every sample 256 steps above it is 255; only the samples
    // in between need the division.
    int first = 0;
    int last = kSampleValues - 1;
    if (step_ > 0) {
        // For origin 100 and step 2 this gives 98 to 612; samples below 98 keep their initial 0. A
        // falling stretch (step < 0) computes all 65536 samples.
        first = static_cast<int>(std::clamp(std::floor(origin_ - step_), 0.0, 65535.0));
        last = static_cast<int>(std::clamp(std::ceil(origin_ + 256.0 * step_), 0.0, 65535.0));
    }
    for (int sample = first; sample <= last; ++sample) {
        levels_[sample] = levelOf(sample);
    }
    // Empty when last is 65535; otherwise every sample past last takes the level of 65535, which
    // is 255 for a rising stretch.
    std::fill(levels_.begin() + last + 1, levels_.end(), levelOf(kSampleValues - 1));
}

void DisplayStretch::renderGray(const uint16_t* gray, QImage& picture) const {
    const QImage::Format format = picture.format();
    // Checked before the vector path, so neither path touches other formats.
    if (format != QImage::Format_RGB888 && format != QImage::Format_RGB32) {
        return;
    }
    if (vector_) {
        renderGrayWith(*vector_, gray, picture);
        return;
    }
    if (format == QImage::Format_RGB888) {
        renderGrayAs<ThreeBytes>(levels_, gray, picture);
    } else {
        renderGrayAs<FourBytes>(levels_, gray, picture);
    }
}

void DisplayStretch::renderColour(const uint16_t* red, const uint16_t* green, const uint16_t* blue,
                                  QImage& picture) const {
    // Always the level table, with no saturation mark; formats other than these two are left
    // unchanged.
    if (picture.format() == QImage::Format_RGB888) {
        renderColourAs<ThreeBytes>(levels_, red, green, blue, picture);
    } else if (picture.format() == QImage::Format_RGB32) {
        renderColourAs<FourBytes>(levels_, red, green, blue, picture);
    }
}

void DisplayStretch::writeLevels(const uint16_t* samples, int width, uint8_t* out) const {
    if (vector_) {
        vector_->writeLevels(samples, width, out);
        return;
    }
    // Same table as level(), so no red mark for 65535.
    for (int column = 0; column < width; ++column) {
        out[column] = levels_[samples[column]];
    }
}
