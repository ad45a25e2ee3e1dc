#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// A hexadecimal number read the way scanf's "%x" reads it: leading white space
// skipped, an optional sign and "0x" prefix, reading up to the first character
// that is not a hex digit. 0 when there is no digit. The low 32 bits come back
// as a signed value, so 80000000 and above are negative.
int32_t nexStarParseHex(std::string_view text);

// The bytes of the text, each as a number 0 to 255, in order.
std::vector<int> nexStarStringToBytes(std::string_view text);
