/*
 * Checks a column's display format against the standard forms before the library may turn it into
 * a printf format: one code letter, then digit fields joined by "." and, for E, G and D only, "E",
 * each field scanned greedily with its length tracked.
 */
#include "image/FITSDisplayFormat.h"

#include <algorithm>
#include <cctype>

namespace fits {

namespace {

constexpr size_t kMostFieldDigits = 3;

bool isDigit(char character) {
    return character >= '0' && character <= '9';
}

}  // namespace

std::optional<std::string> displayFormatProblem(std::string_view format) {
    const std::string notStandard =
        "is not one of the display formats Aw, Lw, Iw.m, Bw.m, Ow.m, Zw.m, Fw.d, Ew.dEe, Gw.dEe, "
        "Dw.dEe";
    // Leading blanks are dropped; the min keeps npos (an all-blank text) from overrunning and
    // leaves an empty text.
    format.remove_prefix(std::min(format.find_first_not_of(' '), format.size()));
    if (format.empty()) {
        return std::nullopt;  // no format: the library uses its own
    }
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    const char code = static_cast<char>(std::toupper(static_cast<unsigned char>(format.front())));
    if (std::string_view("ALIBOZFEGD").find(code) == std::string_view::npos) {
        return notStandard;
    }
    const bool exponent = code == 'E' || code == 'G' || code == 'D';
    // The fields: a width, then optionally "." and a count, then (E, G and D)
    // optionally "E" and the exponent's digits.
    size_t at = 1;
    bool tooLong = false;
    const auto field = [&]() {
        const size_t start = at;
        while (at < format.size() && isDigit(format[at])) {
            ++at;
        }
        tooLong = tooLong || at - start > kMostFieldDigits;
        return at > start;
    };
    bool valid = field();
    if (valid && at < format.size() && format[at] == '.') {
        ++at;
        valid = field();
    }
    if (valid && exponent && at < format.size() && format[at] == 'E') {
        ++at;
        valid = field();
    }
    // Any character left over is refused. "I10s" stops at 's' with at 3 of 4, and "E12.4E3" ends
    // at 7 of 7 and passes. "F1234.2" has the right shape and is refused only for its length.
    if (!valid || at != format.size()) {
        return notStandard;
    }
    if (tooLong) {
        return "has a field of more than " + std::to_string(kMostFieldDigits) + " digits";
    }
    return std::nullopt;
}

}  // namespace fits
