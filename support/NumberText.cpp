/*
 * Reads numbers from text with std::from_chars and adds what it lacks: blank skipping, a leading
 * '+', and a result for each failure (0, a clamped value, infinity or nullopt). The lenient
 * readers take the longest leading number, while exactDouble needs the whole text. doubleText
 * writes numbers back, and hexDigitValue serves the hex readers.
 */
#include "support/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// Only blank, tab, line feed and carriage return are skipped here, which is fewer characters than
// trimmedText removes.
std::string_view skipBlanks(std::string_view text) {
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' ||
                                   text[start] == '\n' || text[start] == '\r')) {
        ++start;
    }
    return text.substr(start);
}

// Splits off a leading '+' or '-', which from_chars does not take ('+') or which
// must precede digits ('-').
bool takeSign(std::string_view& text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        const bool negative = text.front() == '-';
        text.remove_prefix(1);
        return negative;
    }
    return false;
}

// A second sign after the first: no number follows, though from_chars would
// take a '-' there (and "--9223372036854775808" would read as the lowest
// integer, negated once more).
bool signedTwice(std::string_view text) {
    return !text.empty() && (text.front() == '+' || text.front() == '-');
}

}  // namespace

double leadingDouble(std::string_view text) {
    text = skipBlanks(text);
    const bool negative = takeSign(text);
    if (signedTwice(text)) {
        return 0;
    }
    double value = 0;
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // An out-of-range reading becomes infinity before the sign is applied, so "-1e400" gives
    // negative infinity.
    if (result.ec == std::errc::result_out_of_range) {
        value = std::numeric_limits<double>::infinity();
    } else if (result.ec != std::errc()) {
        value = 0;
    }
    return negative ? -value : value;
}

std::optional<double> leadingFiniteDouble(std::string_view text) {
    text = skipBlanks(text);
    const bool negative = takeSign(text);
    double value = 0;
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // invalid_argument means no number starts the text, which reads as 0. Other errors, NaN and
    // infinity read as nothing.
    if (result.ec == std::errc::invalid_argument) {
        return 0.0;
    }
    if (result.ec != std::errc() || !std::isfinite(value)) {
        return std::nullopt;
    }
    // Adding 0 turns a negative zero into 0.
    return (negative ? -value : value) + 0.0;
}

std::optional<int64_t> leadingIntegerInRange(std::string_view text) {
    text = skipBlanks(text);
    const bool negative = takeSign(text);
    uint64_t magnitude = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Read into an unsigned type, from_chars refuses a '-', so a second sign such as "--5" reads
    // as 0.
    if (result.ec == std::errc::invalid_argument) {
        return 0;
    }
    constexpr uint64_t largest = std::numeric_limits<int64_t>::max();
    // A negative reading may reach one past the largest int64_t. "-9223372036854775808" gives
    // 2^63, which maps to the lowest value, while "9223372036854775808" reads as nothing.
    if (result.ec != std::errc() || magnitude > largest + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    if (negative) {
        return magnitude == largest + 1 ? std::numeric_limits<int64_t>::min()
                                        : -static_cast<int64_t>(magnitude);
    }
    return static_cast<int64_t>(magnitude);
}

std::string_view trimmedText(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // Once first is found, find_last_not_of cannot fail, so the length is at least 1: "  ab \n"
    // gives "ab".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

int64_t leadingInteger(std::string_view text) {
    text = skipBlanks(text);
    const bool negative = takeSign(text);
    if (signedTwice(text)) {
        return 0;
    }
    int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits after the sign are read into int64_t, so 2^63 is out of range here. A negative
    // text then gives the lowest value and a positive one the highest.
    if (result.ec == std::errc::result_out_of_range) {
        return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    if (result.ec != std::errc()) {
        return 0;
    }
    return negative ? -value : value;
}

std::optional<double> exactDouble(std::string_view text) {
    std::string_view rest = text;
    const bool negative = takeSign(rest);
    // Blanks are not skipped here, and an empty text or a second sign reads as nothing.
    if (rest.empty() || rest.front() == '+' || rest.front() == '-') {
        return std::nullopt;
    }
    double value = 0;
    const auto result =
        std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    // Any character left after the number, as in "1.5x" or "1.5 ", makes the reading fail.
    if (result.ec != std::errc() || result.ptr != rest.data() + rest.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string doubleText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // The shortest form of 1 is "1", which gains ".0". "1e+20" already has an exponent, and
    // infinities and NaN stay as written.
    if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::optional<unsigned> hexDigitValue(char character) {
    if (character >= '0' && character <= '9') {
        return character - '0';
    }
    if (character >= 'a' && character <= 'f') {
        return character - 'a' + 10;
    }
    if (character >= 'A' && character <= 'F') {
        return character - 'A' + 10;
    }
    return std::nullopt;
}
