#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Lenient number reading as text fields and stored settings need it: leading
// blanks are skipped, the longest prefix that forms a number is read, and a text
// without such a prefix reads as 0. Always uses '.' as the decimal point.
double leadingDouble(std::string_view text);
int64_t leadingInteger(std::string_view text);

// The same readings for values that must be finite numbers: a text without a
// leading number still reads as 0, but one whose leading number is not a finite
// double ("nan", "inf") or is out of range ("1e400", "1e-400", an integer beyond
// 64 bits) reads as nothing. Negative zero reads as 0.
std::optional<double> leadingFiniteDouble(std::string_view text);
std::optional<int64_t> leadingIntegerInRange(std::string_view text);

// Strict reading: the whole text must be one decimal number.
std::optional<double> exactDouble(std::string_view text);

// The text without the white space (blank, tab, line breaks, form feed,
// vertical tab) around it.
std::string_view trimmedText(std::string_view text);

// The value of a hexadecimal digit (0-9, a-f, A-F); nullopt for any other
// character.
std::optional<unsigned> hexDigitValue(char character);

// The shortest text that reads back as the same double, with ".0" added to whole
// numbers (1 is written 1.0).
std::string doubleText(double value);
