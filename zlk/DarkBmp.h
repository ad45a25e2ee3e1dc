#pragma once

#include <cstdint>
#include <vector>

// The dark-frame file: an 8-bit grey BMP of the whole sensor. A 14-byte file
// header ("BM", file size, data offset 1078), a 40-byte information header, a
// palette of 256 grey entries, then width x height bytes at offset 1078, first
// sensor row first, rows without padding. The file size counts rows rounded up
// to four bytes; the writer pads the end of the file to it.

enum DarkBmpResult : int32_t {
    kDarkBmpUnusable = 0,  // not an 8-bit BMP, or cut short
    kDarkBmpLoaded = 1,
    kDarkBmpCannotOpen = 6,
    kDarkBmpWrongSize = 7,  // width or height differs from the sensor's
};

// Writes `pixels` (width x height bytes) as a dark file; false when the file
// cannot be written.
bool WriteDarkBmp(const char* path, const uint8_t* pixels, int32_t width, int32_t height);

// Reads a dark file of exactly width x height pixels into `pixels`, which is
// left untouched unless the result is kDarkBmpLoaded.
DarkBmpResult ReadDarkBmp(const char* path, int32_t width, int32_t height,
                          std::vector<uint8_t>& pixels);
