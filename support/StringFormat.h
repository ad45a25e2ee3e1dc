#pragma once

#include <cstdarg>
#include <string>

// printf into a std::string. The format must be a literal of the caller: texts
// from devices, files or the network are passed as arguments, never as formats.
std::string stringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string stringPrintfV(const char* format, va_list args);
