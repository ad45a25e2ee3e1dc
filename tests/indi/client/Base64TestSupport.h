/*
 * Encodes bytes as standard padded base64 so that tests can build input for the decoder.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Standard base64 with padding, for building test input.
inline std::string base64Encoded(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t index = 0; index < bytes.size(); index += 3) {
        const size_t count = std::min<size_t>(3, bytes.size() - index);
        uint32_t bits = 0;
        for (size_t part = 0; part < 3; ++part) {
            // The three bytes are packed high byte first into 24 bits, with missing bytes taken as
            // zero.
            bits =
                bits << 8 | (part < count ? static_cast<unsigned char>(bytes[index + part]) : 0u);
        }
        for (size_t part = 0; part < 4; ++part) {
            // Characters 0 to count are written and the rest become '=': one leftover byte, count
            // 1, gives two characters and two pads, as "f" becomes "Zg==".
            text += part <= count ? alphabet[(bits >> (18 - 6 * part)) & 0x3f] : '=';
        }
    }
    return text;
}
