#pragma once

#include <optional>
#include <string>
#include <string_view>

// Degrees (or hours), minutes and seconds.
//
// formatSexagesimal fills a printf format that takes, in this order, the whole
// part (int), the whole minutes (int) and the seconds (double), for example
// "%02d:%02d:%02.0f". The value must not be negative: callers write the sign.
// Seconds are rounded at the precision the format prints them with and carried
// into the minutes and the whole part, so 59.6 s at precision 0 gives the next
// minute at 00 rather than 60. A format with other conversions, or with a field
// width or precision above 20, or a value that is negative or not finite or does
// not fit an int, gives "".
std::string formatSexagesimal(const char* format, double value);

// The whole part, the separator and the minutes in two digits; with a second
// separator also the seconds with two decimals in at least five characters
// ("12:30:45.00"), always with a full stop whatever the locale. The whole part carries a minus sign
// whenever the value is negative, also when it is 0 ("-0:30:00.00"). Seconds carry like above.
std::string sexagesimalString(double value, std::string_view separator,
                              std::optional<std::string_view> secondSeparator = std::nullopt);

// Reads "d:m:s" where any of ':', '*', '\'' and ' ' separates the fields; missing
// fields are 0 and unreadable ones read as 0. A negative whole part (also "-0")
// makes the whole value negative.
double parseSexagesimal(std::string_view text);
