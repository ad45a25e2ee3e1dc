/*
 * Converts between per-pixel hot flags, a bitmap of one bit per pixel, and the flash record, which
 * stores only the non-zero bitmap bytes as (offset with swapped nibbles, byte) pairs in blocks of
 * 256 bitmap bytes. CompressHotBitmap fills the header's length field last, once the record is
 * complete. UncompressHotBitmap takes the length it is given, rebuilds a zeroed bitmap and checks
 * each pair against the bitmap size.
 */
#include "zlk/HotPixelCodec.h"

#include <algorithm>

#include "zlk/DebugPrint.h"

namespace {

constexpr uint8_t kMarker[4] = {0x41, 0x53, 0x49, 0x44};
constexpr size_t kBlockBytes = 256;

// Offset 0x1A becomes 0xA1. UncompressHotBitmap swaps the nibbles back (0xA + 0x10 = 0x1A).
uint8_t swapNibbles(size_t k) {
    return static_cast<uint8_t>(((k & 0x0F) << 4) | ((k >> 4) & 0x0F));
}

}  // namespace

size_t HotBitmapBytes(size_t pixels) {
    // Rounds up: 9 pixels need 2 bytes.
    return (pixels + 7) / 8;
}

std::vector<uint8_t> PackHotBitmap(std::span<const uint8_t> map) {
    std::vector<uint8_t> bitmap(HotBitmapBytes(map.size()));
    for (size_t p = 0; p < map.size(); ++p) {
        if (map[p] != 0) {
            bitmap[p / 8] = static_cast<uint8_t>(bitmap[p / 8] | (1u << (p % 8)));
        }
    }
    return bitmap;
}

void UnpackHotBitmap(std::span<const uint8_t> bitmap, std::span<uint8_t> map) {
    // A short bitmap fills only its first bitmap.size() x 8 pixels, and the remaining pixels are
    // cleared.
    const size_t pixels = std::min(map.size(), bitmap.size() * 8);
    for (size_t p = 0; p < pixels; ++p) {
        map[p] = static_cast<uint8_t>((bitmap[p / 8] >> (p % 8)) & 1u);
    }
    std::fill(map.begin() + static_cast<std::ptrdiff_t>(pixels), map.end(), uint8_t{0});
}

bool HasHpcMarker(std::span<const uint8_t> record) {
    return record.size() >= 4 && std::equal(record.begin(), record.begin() + 4, kMarker);
}

uint32_t HpcRecordLength(std::span<const uint8_t> header) {
    if (header.size() < kHpcHeaderBytes) {
        return 0;
    }
    return (uint32_t{header[4]} << 24) | (uint32_t{header[5]} << 16) | (uint32_t{header[6]} << 8) |
           uint32_t{header[7]};
}

std::optional<std::vector<uint8_t>> CompressHotBitmap(std::span<const uint8_t> bitmap,
                                                      size_t limit) {
    std::vector<uint8_t> record(kMarker, kMarker + 4);
    record.resize(kHpcHeaderBytes);
    for (size_t block = 0; block < bitmap.size(); block += kBlockBytes) {
        // The separator goes only between blocks, so the record never ends with one, and an empty
        // bitmap gives a bare 8-byte header.
        if (block > 0) {
            record.push_back(0);
            record.push_back(0);
        }
        const size_t end = std::min(bitmap.size(), block + kBlockBytes);
        for (size_t i = block; i < end; ++i) {
            if (bitmap[i] != 0) {
                // Offset 0 swaps to 0, so a non-zero byte at a block's start becomes (0, v), which
                // differs from the (0, 0) separator only because v is non-zero.
                record.push_back(swapNibbles(i - block));
                record.push_back(bitmap[i]);
            }
        }
        // Checking after each block stops early. The check after the loop also catches an empty
        // bitmap when the limit is under 8.
        if (record.size() > limit) {
            return std::nullopt;
        }
    }
    if (record.size() > limit) {
        return std::nullopt;
    }
    const auto length = static_cast<uint32_t>(record.size());
    record[4] = static_cast<uint8_t>(length >> 24);
    record[5] = static_cast<uint8_t>(length >> 16);
    record[6] = static_cast<uint8_t>(length >> 8);
    record[7] = static_cast<uint8_t>(length);
    return record;
}

std::optional<std::vector<uint8_t>> UncompressHotBitmap(std::span<const uint8_t> record,
                                                        uint32_t length, size_t bitmapBytes) {
    if (length < kHpcHeaderBytes || record.size() < length) {
        DebugPrintf("Uncompress", "record shorter than its length %u\n", length);
        return std::nullopt;
    }
    std::vector<uint8_t> bitmap(bitmapBytes);
    size_t block = 0;
    // The condition `at + 1 < length` ignores a trailing odd byte, and each (0, 0) pair moves on
    // one block.
    for (size_t at = kHpcHeaderBytes; at + 1 < length; at += 2) {
        const uint8_t a = record[at];
        const uint8_t v = record[at + 1];
        if (a == 0 && v == 0) {
            block += kBlockBytes;
            continue;
        }
        const size_t index = block + (a >> 4) + (static_cast<size_t>(a & 0x0F) << 4);
        if (index >= bitmapBytes) {
            DebugPrintf("Uncompress", "Uncompress over flow,block%zu,x%d,y%d\n", block, a >> 4,
                        a & 0x0F);
            return std::nullopt;
        }
        bitmap[index] = v;
    }
    return bitmap;
}
