/*
 * Draws a date and time stamp into the top right of an 8-bit or RGB24 frame, using an 11-glyph
 * bitmap font built at compile time. DrawTimeMark formats the fields, and inkFor picks one grey
 * level from the mean brightness of the area behind the date. drawText then writes that level into
 * every byte of each pixel where a glyph bit is set. TimeMarkGlyph exposes the same font table.
 */
#include "zlk/TimeMark.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace {

// Rows 7 through 22 carry the stamp, which is why kTimeMarkMinHeight is 23.
constexpr int32_t kFirstRow = 7;
constexpr int32_t kRows = 16;
// The date's eight characters span columns width - 200 to width - 137, and the time's span width -
// 128 to width - 65; a kTimeMarkMinWidth of 200 keeps the first column at zero or more.
constexpr int32_t kDateColumn = 200;  // from the right edge
constexpr int32_t kTimeColumn = 128;
constexpr int32_t kSampleColumns = 128;

// '0'..'9' and ':', 16 rows each; bit k of a row is column k from the left.
// Block digits: strokes two pixels wide in a box of columns 1..6, rows 2..13.
constexpr uint8_t kTop = 0x7E;    // columns 1..6
constexpr uint8_t kLeft = 0x06;   // columns 1..2
constexpr uint8_t kRight = 0x60;  // columns 5..6
constexpr uint8_t kBoth = 0x66;
constexpr uint8_t kMid = 0x18;  // columns 3..4

constexpr std::array<uint8_t, kRows> glyph(uint8_t upper, uint8_t lower, bool top, bool middle,
                                           bool bottom) {
    std::array<uint8_t, kRows> rows{};
    // Rows 2..7 take the upper stroke pattern and rows 8..13 the lower; the bars then overwrite
    // rows 2-3, 7-8 and 12-13. For '2', rows 4..6 hold the right stroke and rows 9..11 the left.
    for (int32_t r = 2; r <= 13; ++r) {
        rows[r] = r < 8 ? upper : lower;
    }
    if (top) {
        rows[2] = rows[3] = kTop;
    }
    if (middle) {
        rows[7] = rows[8] = kTop;
    }
    if (bottom) {
        rows[12] = rows[13] = kTop;
    }
    return rows;
}

constexpr std::array<uint8_t, kRows> colon() {
    std::array<uint8_t, kRows> rows{};
    // Two 2x2 dots in columns 3..4, on rows 4-5 and 10-11.
    rows[4] = rows[5] = rows[10] = rows[11] = kMid;
    return rows;
}

constexpr std::array<std::array<uint8_t, kRows>, 11> kGlyphs = {
    glyph(kBoth, kBoth, true, false, true),     // 0
    glyph(kMid, kMid, false, false, false),     // 1
    glyph(kRight, kLeft, true, true, true),     // 2
    glyph(kRight, kRight, true, true, true),    // 3
    glyph(kBoth, kRight, false, true, false),   // 4
    glyph(kLeft, kRight, true, true, true),     // 5
    glyph(kLeft, kBoth, true, true, true),      // 6
    glyph(kRight, kRight, true, false, false),  // 7
    glyph(kBoth, kBoth, true, true, true),      // 8
    glyph(kBoth, kRight, true, true, true),     // 9
    colon(),                                    // :
};

uint8_t inkFor(const uint8_t* image, int32_t width, int32_t bytesPerPixel) {
    uint64_t sum = 0;
    const int32_t first = width - kDateColumn;
    for (int32_t row = kFirstRow; row < kFirstRow + kRows; ++row) {
        const uint8_t* line = image + static_cast<size_t>(row) * width * bytesPerPixel;
        // The sample covers 16 rows by 128 columns, 2048 pixels in all; an RGB pixel counts as the
        // integer mean of its three bytes.
        for (int32_t column = first; column < first + kSampleColumns; ++column) {
            const uint8_t* pixel = line + static_cast<size_t>(column) * bytesPerPixel;
            sum += bytesPerPixel == 3 ? (pixel[0] + pixel[1] + pixel[2]) / 3 : pixel[0];
        }
    }
    // Over 2048 pixels these limits are means of 130 and 180: a darker background gets ink 180, a
    // middle one 220 and a brighter one 120.
    if (sum < 0x41000) {
        return 180;
    }
    return sum < 0x5A000 ? 220 : 120;
}

void drawText(uint8_t* image, int32_t width, int32_t bytesPerPixel, int32_t column,
              const char* text, uint8_t ink) {
    // Each character advances eight columns even when it has no glyph; ':' maps to index 10, the
    // colon.
    for (int32_t c = 0; text[c] != '\0'; ++c, column += 8) {
        const int32_t index = text[c] - '0';
        if (index < 0 || index >= static_cast<int32_t>(kGlyphs.size())) {
            continue;
        }
        for (int32_t r = 0; r < kRows; ++r) {
            uint8_t* line = image + static_cast<size_t>(kFirstRow + r) * width * bytesPerPixel;
            for (int32_t k = 0; k < 8; ++k) {
                if ((kGlyphs[index][r] >> k) & 1u) {
                    uint8_t* pixel = line + static_cast<size_t>(column + k) * bytesPerPixel;
                    for (int32_t b = 0; b < bytesPerPixel; ++b) {
                        pixel[b] = ink;
                    }
                }
            }
        }
    }
}

}  // namespace

std::array<uint8_t, 16> TimeMarkGlyph(char c) {
    const int32_t index = c - '0';
    if (index < 0 || index >= static_cast<int32_t>(kGlyphs.size())) {
        return {};
    }
    return kGlyphs[static_cast<size_t>(index)];
}

LocalDateTime SystemLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // Uses POSIX localtime_r; tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    localtime_r(&now, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
            parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

void DrawTimeMark(uint8_t* image, int32_t width, int32_t height, int32_t type,
                  const LocalDateTime& when) {
    if (image == nullptr || (type != 0 && type != 1) || width < kTimeMarkMinWidth ||
        height < kTimeMarkMinHeight) {
        return;
    }
    const int32_t bytesPerPixel = type == 1 ? 3 : 1;
    char date[16];
    char time[16];
    // The remainders keep each non-negative field to its printed width, so the strings fit their
    // 16-byte buffers.
    std::snprintf(date, sizeof date, "%04d%02d%02d", when.year % 10000, when.month % 100,
                  when.day % 100);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", when.hour % 100, when.minute % 100,
                  when.second % 100);
    const uint8_t ink = inkFor(image, width, bytesPerPixel);
    drawText(image, width, bytesPerPixel, width - kDateColumn, date, ink);
    drawText(image, width, bytesPerPixel, width - kTimeColumn, time, ink);
}
