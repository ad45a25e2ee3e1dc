/*
 * Reads hexadecimal text the way scanf's "%x" does, and splits text into its byte values.
 */
#include "support/NexStarText.h"

#include <bit>
#include <cctype>
#include <limits>
#include <optional>

#include "support/NumberText.h"

int32_t nexStarParseHex(std::string_view text) {
    size_t position = 0;
    while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position]))) {
        ++position;
    }
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    // "0x" is a prefix only when a digit follows; otherwise the "0" is the number.
    if (position + 2 < text.size() && text[position] == '0' &&
        (text[position + 1] == 'x' || text[position + 1] == 'X') &&
        hexDigitValue(text[position + 2])) {
        // For "0xg" this step is skipped, so only the "0" is read and the result is 0.
        position += 2;
    }
    // Accumulate as scanf does through strtoul: saturating at the widest value.
    uint64_t value = 0;
    bool saturated = false;
    for (; position < text.size(); ++position) {
        const std::optional<unsigned> digit = hexDigitValue(text[position]);
        if (!digit) {
            break;
        }
        // Past this bound the next shift would drop high bits; the loop still consumes the
        // remaining digits, and the result becomes all ones.
        if (value > (std::numeric_limits<uint64_t>::max() >> 4)) {
            saturated = true;
        }
        value = (value << 4) | *digit;
    }
    // A saturated value ignores the sign and comes back as -1. Otherwise a '-' negates modulo
    // 2^64, so "-1A" keeps low 32 bits FFFFFFE6, which read as -26.
    if (saturated) {
        value = std::numeric_limits<uint64_t>::max();
    } else if (negative) {
        value = ~value + 1;
    }
    return std::bit_cast<int32_t>(static_cast<uint32_t>(value));
}

std::vector<int> nexStarStringToBytes(std::string_view text) {
    std::vector<int> bytes;
    bytes.reserve(text.size());
    for (const char character : text) {
        bytes.push_back(static_cast<unsigned char>(character));
    }
    return bytes;
}
