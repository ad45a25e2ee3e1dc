#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The hot-pixel table a camera keeps in its flash, as pure functions.
//
// The table describes a bitmap of the whole sensor: bit b of bitmap byte i is
// pixel 8i + b, set for a hot pixel. The record is an 8-byte header (the bytes
// 'A' 'S' 'I' 'D', then the record's total length, big-endian) followed by pairs
// (a, v). The bitmap is walked in blocks of 256 bytes; each non-zero byte at
// index k of its block becomes the pair (k with its nibbles swapped, byte), and
// the pair (0, 0) separates one block from the next.

inline constexpr size_t kHpcHeaderBytes = 8;
// The flash holds at most this much of a record.
inline constexpr uint32_t kHpcMaxRecordBytes = 0x30000;

// Bytes of the bitmap of a sensor of `pixels` pixels.
size_t HotBitmapBytes(size_t pixels);

// One byte per pixel (non-zero = hot) to the bitmap, and back (0 or 1 per pixel).
std::vector<uint8_t> PackHotBitmap(std::span<const uint8_t> map);
void UnpackHotBitmap(std::span<const uint8_t> bitmap, std::span<uint8_t> map);

// Whether the record starts with the four marker bytes.
bool HasHpcMarker(std::span<const uint8_t> record);
// The length field of a record header (8 bytes at least).
uint32_t HpcRecordLength(std::span<const uint8_t> header);

// The record of a bitmap, header included. None when it would be longer than
// `limit` bytes: no pair is ever left out.
std::optional<std::vector<uint8_t>> CompressHotBitmap(std::span<const uint8_t> bitmap,
                                                      size_t limit);

// The bitmap (`bitmapBytes` long) of a record whose length field is taken as
// given in `length` and whose pairs are the bytes 8 .. length of `record`. None,
// with a log line, when a pair points past the bitmap, or when the record is
// shorter than its header or than `length`.
std::optional<std::vector<uint8_t>> UncompressHotBitmap(std::span<const uint8_t> record,
                                                        uint32_t length, size_t bitmapBytes);
