#pragma once

#include <array>
#include <cstdint>
#include <functional>

// The date and time stamp a camera can write into its frames: "YYYYMMDD" from
// column width - 200 and "HH:MM:SS" from column width - 128, each character 8
// columns wide and 16 rows high, on rows 7..22. The ink is chosen against the
// brightness behind the stamp so that it stays readable.

struct LocalDateTime {
    int32_t year = 1970;
    int32_t month = 1;  // 1..12
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

// Where a camera takes the local time from; SystemLocalTime unless a test sets
// another.
using LocalTimeSource = std::function<LocalDateTime()>;
LocalDateTime SystemLocalTime();

// Frames narrower or shorter than this get no stamp.
inline constexpr int32_t kTimeMarkMinWidth = 200;
inline constexpr int32_t kTimeMarkMinHeight = 23;

// Stamps `when` into an 8-bit (type 0, one byte a pixel) or RGB24 (type 1, three
// bytes a pixel) image of width x height pixels. Other types, and images too
// small for the stamp, are left alone.
void DrawTimeMark(uint8_t* image, int32_t width, int32_t height, int32_t type,
                  const LocalDateTime& when);

// The 16 rows of a stamp character ('0'..'9', ':'); bit k of a row is column k
// from the left. Other characters have no glyph (all rows 0).
std::array<uint8_t, 16> TimeMarkGlyph(char c);
