#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// printf into a std::string. The format must be a literal of the caller: texts
// from devices, files or the network are passed as arguments, never as formats.
std::string stringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string stringPrintfV(const char* format, va_list args);

// The text cut to at most `limit` bytes, never inside a UTF-8 character.
std::string_view utf8Prefix(std::string_view text, size_t limit);
