#include "tests/fuzz/support/FitsCardReading.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

namespace {

constexpr size_t kValueColumn = 10;  // the value field begins in column 11

bool isDigit(char character) {
    return character >= '0' && character <= '9';
}

size_t digitsFrom(std::string_view text, size_t at) {
    while (at < text.size() && isDigit(text[at])) {
        ++at;
    }
    return at;
}

size_t signFrom(std::string_view text, size_t at) {
    return at < text.size() && (text[at] == '+' || text[at] == '-') ? at + 1 : at;
}

bool integerSyntax(std::string_view text) {
    const size_t start = signFrom(text, 0);
    return start < text.size() && digitsFrom(text, start) == text.size();
}

// [+-](digits[.digits] | .digits)[(E|D|e|d)[+-]digits]
bool realSyntax(std::string_view text) {
    size_t at = signFrom(text, 0);
    const size_t whole = at;
    at = digitsFrom(text, at);
    bool digits = at > whole;
    if (at < text.size() && text[at] == '.') {
        const size_t fraction = at + 1;
        at = digitsFrom(text, fraction);
        digits = digits || at > fraction;
    }
    if (!digits) {
        return false;
    }
    if (at < text.size() && std::string_view("EeDd").find(text[at]) != std::string_view::npos) {
        const size_t exponent = signFrom(text, at + 1);
        at = digitsFrom(text, exponent);
        return at > exponent && at == text.size();
    }
    return at == text.size();
}

bool readReal(std::string_view text, double& value) {
    if (!realSyntax(text)) {
        return false;
    }
    std::string copy(text);
    for (char& character : copy) {
        if (character == 'D' || character == 'd') {
            character = 'E';
        }
    }
    value = std::strtod(copy.c_str(), nullptr);
    return true;
}

// The value field's first token: a quoted string with its quotes, a complex
// number up to its ")", or the text up to the first blank or "/".
std::string_view valueToken(std::string_view card) {
    if (card.size() <= kValueColumn) {
        return {};
    }
    const std::string_view field = card.substr(kValueColumn);
    const size_t at = field.find_first_not_of(' ');
    if (at == std::string_view::npos) {
        return {};
    }
    if (field[at] == '\'') {
        for (size_t index = at + 1; index < field.size(); ++index) {
            if (field[index] != '\'') {
                continue;
            }
            if (index + 1 < field.size() && field[index + 1] == '\'') {
                ++index;
                continue;
            }
            return field.substr(at, index + 1 - at);
        }
        return field.substr(at);
    }
    if (field[at] == '(') {
        const size_t close = field.find(')', at);
        return close == std::string_view::npos ? field.substr(at)
                                               : field.substr(at, close + 1 - at);
    }
    const size_t end = field.find_first_of(" /", at);
    return field.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// The text of a quoted string token: quotes inside undoubled, trailing blanks
// dropped.
std::string stringContent(std::string_view token) {
    std::string text;
    for (size_t index = 1; index + 1 < token.size(); ++index) {
        text += token[index];
        if (token[index] == '\'') {
            ++index;
        }
    }
    const size_t last = text.find_last_not_of(' ');
    text.resize(last == std::string::npos ? 0 : last + 1);
    return text;
}

// 'text' of a quoted string token.
std::string stringText(std::string_view token) {
    return "'" + listed(stringContent(token)) + "'";
}

// "(real,real)" of a complex token; false when it is none.
bool complexText(std::string_view token, std::string& text) {
    if (token.size() < 2 || token.front() != '(' || token.back() != ')') {
        return false;
    }
    const std::string_view inside = token.substr(1, token.size() - 2);
    const size_t comma = inside.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    const auto trimmed = [](std::string_view part) {
        const size_t start = part.find_first_not_of(' ');
        const size_t end = part.find_last_not_of(' ');
        return start == std::string_view::npos ? std::string_view()
                                               : part.substr(start, end - start + 1);
    };
    double real = 0;
    double imaginary = 0;
    if (!readReal(trimmed(inside.substr(0, comma)), real) ||
        !readReal(trimmed(inside.substr(comma + 1)), imaginary)) {
        return false;
    }
    text = "(" + realText(real) + "," + realText(imaginary) + ")";
    return true;
}

}  // namespace

std::string integerText(long long value) {
    return std::to_string(value);
}

std::string realText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

CardValue cardValue(std::string_view card) {
    const std::string_view token = valueToken(card);
    if (token.starts_with('\'')) {
        return {"string", stringText(token)};
    }
    if (token == "T" || token == "F") {
        return {"logical", std::string(token)};
    }
    if (integerSyntax(token)) {
        long long value = 0;
        const std::string_view digits = token.starts_with('+') ? token.substr(1) : token;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            return {"integer", integerText(value)};
        }
    }
    double real = 0;
    if (readReal(token, real)) {
        return {"real", realText(real)};
    }
    std::string complex;
    if (complexText(token, complex)) {
        return {"complex", complex};
    }
    return {"raw", listed(token)};
}

CardValue realValue(std::string_view card) {
    const std::string_view token = valueToken(card);
    double real = 0;
    if (readReal(token, real)) {
        return {"real", realText(real)};
    }
    return {"raw", listed(token)};
}

std::string stringValue(std::string_view card) {
    const std::string_view token = valueToken(card);
    return token.starts_with('\'') ? stringContent(token) : std::string();
}

std::string_view handedOut(std::string_view card) {
    const size_t last = card.find_last_not_of(' ');
    card = last == std::string_view::npos ? std::string_view() : card.substr(0, last + 1);
    return card.substr(0, card.find('\0'));
}

bool libraryBlank(std::string_view card, bool tableRule) {
    const std::string_view text = handedOut(card);
    if (text.empty()) {
        return true;
    }
    // An image header's reading counts only cards of nothing as blank; a table's
    // parses name, value and comment (ffgkyn, ffpsvc) and counts a card of none.
    if (!tableRule) {
        return false;
    }
    size_t at = 0;
    if (text.starts_with("HIERARCH ")) {
        // Named by the text between "HIERARCH " and the first "=", blanks
        // dropped; without an "=" it is named HIERARCH.
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos || text.find_first_not_of(' ', 9) != equals) {
            return false;
        }
        at = equals + 1;
    } else {
        // A name ends at the first blank or "=": it is empty when the card begins
        // with one.
        if (text[0] != ' ' && text[0] != '=') {
            return false;
        }
        // Up to 8 characters, eight blanks, or no "=": no value, and a comment
        // of the text from column 9 on without its blanks at the end, which a
        // NUL after blanks leaves empty.
        const bool noComment = text.find_first_not_of(' ', 8) == std::string_view::npos;
        if (text.size() < 9 || text.starts_with("        ")) {
            return noComment;
        }
        if (text.substr(8, 2) == "= ") {
            at = kValueColumn;
        } else {
            const size_t equals = text.find('=');
            if (equals == std::string_view::npos) {
                return noComment;
            }
            at = equals + 1;
        }
    }
    at = text.find_first_not_of(' ', at);
    if (at == std::string_view::npos) {
        return true;  // an "=" and nothing after it
    }
    if (text[at] != '/') {
        return false;  // a value
    }
    // No value; the comment after the "/" (and after a second "/" with one
    // blank) is what remains.
    at = text.find_first_not_of(' ', at + 1);
    if (at == std::string_view::npos) {
        return true;
    }
    if (text[at] == '/') {
        ++at;
        if (at < text.size() && text[at] == ' ') {
            ++at;
        }
    }
    return text.find_first_not_of(' ', at) == std::string_view::npos;
}

std::string listed(std::string_view text) {
    std::string out;
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x20 || byte > 0x7e || byte == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += character;
        }
    }
    return out;
}

}  // namespace fuzz
