/*
 * Writes the locale-independent pieces of INDI XML: escaping of the five special characters byte
 * by byte, one elements, and numbers in a short and a long printf-like form. Numbers go through
 * std::to_chars in general format, so the decimal point is '.' whatever the process locale is.
 */
#include "indi/protocol/INDIText.h"

#include <charconv>

namespace {

// printf's g conversion with the given precision, in the C locale: to_chars
// with a precision is specified to write exactly that, and never consults the
// locale.
std::string generalForm(double value, int precision) {
    // Room for the longest form at the precisions used here, 6 and 15 digits: a sign, the digits,
    // a point and an exponent such as "e-308".
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    return std::string(buffer, result.ptr);
}

// Accepts an optional leading '-' followed by at least one digit: "-12" passes, while "-", "0.5"
// and "1e+20" do not.
bool isWholeDigits(std::string_view text) {
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    for (char character : text) {
        if (character < '0' || character > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

// Bytes of multibyte UTF-8 characters are all 128 or above, so they never match a case and pass
// through unchanged.
void appendEscaped(std::string& out, std::string_view text) {
    for (char character : text) {
        switch (character) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += character;
        }
    }
}

std::string indiEscaped(std::string_view text) {
    std::string out;
    // The escaped text is never shorter than the input, so this is the least room it needs.
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

void appendOneElement(std::string& out, std::string_view type, std::string_view name,
                      std::string_view value) {
    out += "<one";
    out += type;
    out += " name='";
    appendEscaped(out, name);
    out += "'>";
    appendEscaped(out, value);
    out += "</one";
    out += type;
    out += ">";
}

std::string indiShortNumber(double value) {
    return generalForm(value, 6);
}

// 1000 gives "1000", which is all digits, so "1000.0"; 0.001 and 1e+20 already carry a point or an
// exponent and are kept as they are.
std::string indiLongNumber(double value) {
    std::string text = generalForm(value, 15);
    if (isWholeDigits(text)) {
        text += ".0";
    }
    return text;
}
