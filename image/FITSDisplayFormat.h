#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The display formats (TDISPn) of table columns that CFITSIO may be left to
// apply. When the library reads a column's numbers as text it makes a printf
// format of the column's display format: the code letter becomes the conversion
// and the rest of the text is copied into the format as it stands. A text that
// is not a display format so becomes a conversion that reads a pointer from a
// number ("ES12.4", "I10s") or writes through one ("Fn"), and a field of
// billions of digits makes the library abort or format for minutes. Let through
// are only the standard's forms
//     Aw  Lw  Iw[.m]  Bw[.m]  Ow[.m]  Zw[.m]  Fw[.d]  Ew[.d][Ee]  Gw[.d][Ee]  Dw[.d][Ee]
// (the code letter in either case, as the library takes it; blanks before the
// code), each field of 1 to 3 digits, and an empty text (no format: the library
// uses its own). The standard's ENw.d and ESw.d are not among them: the library
// does not translate them.
namespace fits {

// The most characters (without the closing NUL) that the library writes for one
// number of a column read as text, whatever display format that passed
// displayFormatProblem the column has: at most 1 + 309 + 1 + 999 for a fixed-point
// double with 999 decimals, twice that and three more for a complex number.
inline constexpr int64_t kLongestNumberText = 4096;

// Why the library must not apply this display format (the value of a TDISPn
// card), or nothing when it may.
std::optional<std::string> displayFormatProblem(std::string_view format);

}  // namespace fits
