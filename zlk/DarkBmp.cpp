/*
 * Writes and reads 8-bit grey BMP dark frames. The writer builds the whole header area (file
 * header, information header, palette) in one zeroed array, then writes the pixels and any end
 * padding. The reader checks the signature, the dimensions and the bit depth, seeks to the stored
 * data offset and reads exactly width x height bytes. Header fields are little-endian and go
 * through the put and get helpers.
 */
#include "zlk/DarkBmp.h"

#include <array>
#include <climits>
#include <cstdio>
#include <memory>
#include <utility>

#include "zlk/DebugPrint.h"

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
// 14 + 40 + 256 palette entries x 4 bytes = 1078.
constexpr uint32_t kDataOffset = 1078;

// Lets the unique_ptr close the file on every return path.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

void put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
    put16(at, value);
    put16(at + 2, value >> 16);
}

uint32_t get16(const uint8_t* at) {
    return uint32_t{at[0]} | (uint32_t{at[1]} << 8);
}

uint32_t get32(const uint8_t* at) {
    return get16(at) | (get16(at + 2) << 16);
}

}  // namespace

bool WriteDarkBmp(const char* path, const uint8_t* pixels, int32_t width, int32_t height) {
    if (path == nullptr || pixels == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    const File file(std::fopen(path, "wb+"));
    if (!file) {
        return false;
    }
    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    // Rows are rounded up to four bytes only for the sizes. Width 10 and height 3 give rowBytes
    // 12, imageBytes 36, 30 pixel bytes and 6 zero bytes of padding, for a file of 1114 bytes.
    const uint32_t rowBytes = (w + 3) / 4 * 4;
    const uint32_t imageBytes = rowBytes * h;
    // Zero-initialised, so compression, resolution, important colours and each palette entry's
    // fourth byte stay zero.
    std::array<uint8_t, kDataOffset> head{};
    head[0] = 'B';
    head[1] = 'M';
    put32(&head[2], kDataOffset + imageBytes);
    put32(&head[10], kDataOffset);
    uint8_t* info = &head[kFileHeaderBytes];
    put32(info, kInfoHeaderBytes);
    put32(info + 4, w);
    put32(info + 8, h);
    put16(info + 12, 1);
    put16(info + 14, 8);
    put32(info + 20, imageBytes);
    put32(info + 32, 256);
    uint8_t* palette = info + kInfoHeaderBytes;
    for (uint32_t i = 0; i < 256; ++i) {
        // Entry i has blue, green and red all equal to i, an identity grey ramp.
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
    }
    const size_t pixelBytes = static_cast<size_t>(w) * h;
    const std::vector<uint8_t> padding(imageBytes - pixelBytes);
    bool ok = std::fwrite(head.data(), 1, head.size(), file.get()) == head.size() &&
              std::fwrite(pixels, 1, pixelBytes, file.get()) == pixelBytes &&
              (padding.empty() ||
               std::fwrite(padding.data(), 1, padding.size(), file.get()) == padding.size());
    ok = std::fflush(file.get()) == 0 && ok;
    return ok;
}

DarkBmpResult ReadDarkBmp(const char* path, int32_t width, int32_t height,
                          std::vector<uint8_t>& pixels) {
    const File file(path ? std::fopen(path, "rb") : nullptr);
    if (!file) {
        return kDarkBmpCannotOpen;
    }
    std::array<uint8_t, kFileHeaderBytes> header{};
    if (std::fread(header.data(), 1, header.size(), file.get()) != header.size()) {
        DebugPrintf("LoadBMPFromFile", "Read bmp header failed!\n");
        return kDarkBmpUnusable;
    }
    if (header[0] != 'B' || header[1] != 'M') {
        return kDarkBmpUnusable;
    }
    std::array<uint8_t, kInfoHeaderBytes> info{};
    if (std::fread(info.data(), 1, info.size(), file.get()) != info.size()) {
        DebugPrintf("LoadBMPFromFile", "Read bmp infomation failed!\n");
        return kDarkBmpUnusable;
    }
    // Size is checked before the bit depth, so a file of another size reports kDarkBmpWrongSize
    // whatever its depth.
    if (static_cast<int32_t>(get32(&info[4])) != width ||
        static_cast<int32_t>(get32(&info[8])) != height) {
        return kDarkBmpWrongSize;
    }
    // A non-positive requested size that matched the header still ends as unusable here.
    if (get16(&info[14]) != 8 || width <= 0 || height <= 0) {
        return kDarkBmpUnusable;
    }
    // The offset comes from the file rather than assuming 1078.
    const uint32_t offset = get32(&header[10]);
    std::vector<uint8_t> read(static_cast<size_t>(width) * static_cast<size_t>(height));
    // The LONG_MAX check keeps the cast for fseek from overflowing.
    if (offset > static_cast<uint32_t>(LONG_MAX) ||
        std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(read.data(), 1, read.size(), file.get()) != read.size()) {
        DebugPrintf("LoadBMPFromFile", "Read bmp pixels failed!\n");
        return kDarkBmpUnusable;
    }
    // Pixels are read into a local vector first, so the caller's vector changes only on success.
    pixels = std::move(read);
    return kDarkBmpLoaded;
}
