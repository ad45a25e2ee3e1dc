/*
 * Formats printf output into a std::string by measuring the length first and then writing exactly
 * that many bytes; also cuts UTF-8 text at character boundaries.
 */
#include "support/StringFormat.h"

#include <cstdio>

std::string stringPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = stringPrintfV(format, args);
    va_end(args);
    return text;
}

std::string stringPrintfV(const char* format, va_list args) {
    va_list measure;
    // The measuring pass consumes its va_list, so it works on a copy and the write still starts at
    // the first argument.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string_view utf8Prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}
