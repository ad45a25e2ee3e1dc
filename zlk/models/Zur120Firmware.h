#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The layout of the USB 2 controllers' RAM images: an 8-byte header (first byte
// 0xC2), then records of {big-endian length, big-endian RAM address, data}: five
// program records at consecutive addresses from 0, each at most
// kZur120RecordMaxBytes long, closed by the end record 80 01 E6 00 and its one
// data byte (0: let the CPU run). The ZUR120, DOD130UZ and DAZ034AZ controllers
// take images of this layout.
inline constexpr size_t kZur120HeaderBytes = 8;
inline constexpr size_t kZur120ProgramRecords = 5;
inline constexpr size_t kZur120RecordMaxBytes = 1023;
inline constexpr std::array<uint8_t, 4> kZur120EndRecord{0x80, 0x01, 0xE6, 0x00};

// Program bytes of an image of `total` bytes.
constexpr size_t zur120ProgramBytes(size_t total) {
    return total - kZur120HeaderBytes - 4 * kZur120ProgramRecords - kZur120EndRecord.size() - 1;
}

// Builds an image of N bytes: the header names the product, the program bytes come
// from a generator seeded per model, split into full records and a last shorter one.
template <size_t N>
constexpr std::array<uint8_t, N> buildControllerImage(uint16_t productId, uint32_t seed) {
    static_assert(zur120ProgramBytes(N) <= kZur120ProgramRecords * kZur120RecordMaxBytes);
    std::array<uint8_t, N> image{};
    image[0] = 0xC2;
    image[1] = static_cast<uint8_t>(productId >> 8);
    image[2] = static_cast<uint8_t>(productId & 0xFF);
    size_t at = kZur120HeaderBytes;
    size_t left = zur120ProgramBytes(N);
    uint32_t address = 0;
    uint32_t state = seed;
    for (size_t record = 0; record < kZur120ProgramRecords; ++record) {
        const size_t length = record + 1 < kZur120ProgramRecords ? kZur120RecordMaxBytes : left;
        image[at++] = static_cast<uint8_t>(length >> 8);
        image[at++] = static_cast<uint8_t>(length & 0xFF);
        image[at++] = static_cast<uint8_t>(address >> 8);
        image[at++] = static_cast<uint8_t>(address & 0xFF);
        for (size_t i = 0; i < length; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            image[at++] = static_cast<uint8_t>(state >> 24);
        }
        address += static_cast<uint32_t>(length);
        left -= length;
    }
    for (const uint8_t byte : kZur120EndRecord) {
        image[at++] = byte;
    }
    image[at++] = 0;
    return image;
}
