/*
 * Reads and writes 16- and 32-bit fields in raw byte buffers, little-endian for most cameras and
 * big-endian for the Atik Sci family. The 32-bit forms are built from two 16-bit halves, low half
 * first, and no function checks bounds.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Little-endian fields of the USB cameras' command blocks and replies.

inline void usbPut16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void usbPut32(uint8_t* at, uint32_t value) {
    usbPut16(at, static_cast<uint16_t>(value & 0xFFFF));
    usbPut16(at + 2, static_cast<uint16_t>(value >> 16));
}

inline uint16_t usbGet16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline uint32_t usbGet32(std::span<const uint8_t> bytes, size_t at) {
    // Example: bytes 01 02 03 04 give 0x04030201.
    return usbGet16(bytes, at) | (static_cast<uint32_t>(usbGet16(bytes, at + 2)) << 16);
}

// Big-endian fields, as the Atik Sci cameras use them.

inline void usbPut16BigEndian(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}

// Example: bytes 12 34 give 0x1234.
inline uint16_t usbGet16BigEndian(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}
