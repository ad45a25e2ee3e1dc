#include "image/FITSKeywords.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "image/FITSCardName.h"

namespace fits {

namespace {

enum class ValueType { logical, string, int32, int64, real, float32, any };

bool isDigit(char character) {
    return character >= '0' && character <= '9';
}

// Digits from `at` on; returns the position after them.
size_t skipDigits(std::string_view text, size_t at) {
    while (at < text.size() && isDigit(text[at])) {
        ++at;
    }
    return at;
}

size_t skipSign(std::string_view text, size_t at) {
    return at < text.size() && (text[at] == '+' || text[at] == '-') ? at + 1 : at;
}

// [+-]digits
bool integerSyntax(std::string_view text) {
    const size_t digits = skipSign(text, 0);
    return digits < text.size() && skipDigits(text, digits) == text.size();
}

// [+-](digits[.digits] | .digits)[(E|e|D)[+-]digits], an integer included: the
// numbers that CFITSIO reads as the check does. It hands the text to strtod
// after replacing an upper-case D (and only that) with E, so a lower-case d
// ends the number there and the library fails on the card (or, reading BSCALE,
// BZERO, TSCALn or TZEROn as it opens the HDU, silently takes 1 or 0 instead).
bool realSyntax(std::string_view text) {
    size_t at = skipSign(text, 0);
    const size_t whole = at;
    at = skipDigits(text, at);
    bool digits = at > whole;
    if (at < text.size() && text[at] == '.') {
        const size_t fraction = at + 1;
        at = skipDigits(text, fraction);
        digits = digits || at > fraction;
    }
    if (!digits) {
        return false;
    }
    if (at < text.size() && (text[at] == 'E' || text[at] == 'e' || text[at] == 'D')) {
        const size_t exponent = skipSign(text, at + 1);
        at = skipDigits(text, exponent);
        if (at == exponent) {
            return false;
        }
    }
    return at == text.size();
}

// "(real, real)"
bool complexSyntax(std::string_view text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
        return false;
    }
    const std::string_view inside = text.substr(1, text.size() - 2);
    const size_t comma = inside.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    const auto part = [](std::string_view piece) {
        const size_t start = piece.find_first_not_of(' ');
        const size_t end = piece.find_last_not_of(' ');
        return start == std::string_view::npos ? std::string_view()
                                               : piece.substr(start, end - start + 1);
    };
    return realSyntax(part(inside.substr(0, comma))) && realSyntax(part(inside.substr(comma + 1)));
}

bool printable(char character) {
    return character >= ' ' && character <= '~';
}

// A value's text as a reason shows it: at most 20 characters, nothing
// unprintable.
std::string shown(std::string_view text) {
    std::string out(text.substr(0, 20));
    for (char& character : out) {
        if (!printable(character)) {
            character = '?';
        }
    }
    return text.size() > 20 ? out + "..." : out;
}

// The keyword is the stem followed by an index: digits with an optional sign.
bool indexed(std::string_view keyword, std::string_view stem) {
    return keyword.size() > stem.size() && keyword.starts_with(stem) &&
           integerSyntax(keyword.substr(stem.size()));
}

// The stems of the column keywords whose index the library reads as a number
// (strtol, into a long) from the rest of the name when it reads a table's
// header: a sign and leading zeros are taken, so TFORM01 and TFORM+1 describe
// column 1 as TFORM1 does, the last of them read winning.
constexpr std::string_view kColumnStems[] = {"TTYPE", "TFORM", "TBCOL", "TSCAL",
                                             "TZERO", "TNULL", "TDIM"};

bool oneOf(std::string_view keyword, std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
        if (keyword == name) {
            return true;
        }
    }
    return false;
}

// How the library reads the first two compression parameters.
std::optional<ValueType> compressionParameterType(std::string_view keyword,
                                                  const CompressionNames& names) {
    const bool rice = names.compression == "RICE_1" || names.compression == "RICE_ONE";
    const bool hcompress = names.compression == "HCOMPRESS_1";
    if (keyword == "ZVAL1") {
        return rice ? ValueType::int32 : hcompress ? ValueType::float32 : ValueType::any;
    }
    if (keyword == "ZVAL2") {
        // Files older than the second parameter's meaning name it NOISEBIT: the
        // library then leaves it unread.
        return hcompress || (rice && names.secondName != "NOISEBIT") ? ValueType::int32
                                                                     : ValueType::any;
    }
    return ValueType::any;
}

std::optional<ValueType> compressionKeywordType(std::string_view keyword,
                                                const CompressionNames& names) {
    if (oneOf(keyword, {"BSCALE", "BZERO", "ZSCALE", "ZZERO"})) {
        return ValueType::real;
    }
    if (oneOf(keyword, {"BLANK", "ZBLANK", "ZBITPIX", "ZNAXIS", "ZDITHER0"})) {
        return ValueType::int32;
    }
    if (oneOf(keyword, {"ZPCOUNT", "ZGCOUNT"}) || indexed(keyword, "ZNAXIS") ||
        indexed(keyword, "ZTILE")) {
        return ValueType::int64;
    }
    if (oneOf(keyword, {"ZSIMPLE", "ZEXTEND", "ZBLOCKED"})) {
        return ValueType::logical;
    }
    if (oneOf(keyword, {"ZCMPTYPE", "ZQUANTIZ", "ZMASKCMP", "ZTENSION", "ZHECKSUM", "ZDATASUM"}) ||
        indexed(keyword, "ZNAME")) {
        return ValueType::string;
    }
    if (indexed(keyword, "ZVAL")) {
        return compressionParameterType(keyword, names);
    }
    return std::nullopt;
}

std::optional<ValueType> tableKeywordType(std::string_view keyword, HduKind kind) {
    if (oneOf(keyword, {"TFIELDS", "THEAP"}) || indexed(keyword, "TBCOL")) {
        return ValueType::int64;
    }
    if (indexed(keyword, "TTYPE") || indexed(keyword, "TFORM") || indexed(keyword, "TUNIT") ||
        indexed(keyword, "TDISP") || indexed(keyword, "TDIM")) {
        return ValueType::string;
    }
    if (indexed(keyword, "TSCAL") || indexed(keyword, "TZERO")) {
        return ValueType::real;
    }
    if (indexed(keyword, "TNULL")) {
        // A string in ASCII tables, an integer in binary ones.
        return kind == HduKind::asciiTable ? ValueType::string
               : kind == HduKind::binaryTable || kind == HduKind::compressedImage ? ValueType::int64
                                                                                  : ValueType::any;
    }
    if (keyword == "ZIMAGE") {
        return ValueType::logical;
    }
    return std::nullopt;
}

// The type of value the library or the reader reads from the card in an HDU of
// any kind, or nothing when neither interprets it in any; where the kinds read
// it differently, as one of this kind.
std::optional<ValueType> interpretedType(std::string_view keyword, HduKind kind,
                                         const CompressionNames& names) {
    if (keyword == "SIMPLE") {
        return ValueType::logical;
    }
    if (keyword == "XTENSION") {
        return ValueType::string;
    }
    if (oneOf(keyword, {"BITPIX", "NAXIS", "PCOUNT", "GCOUNT"}) || indexed(keyword, "NAXIS")) {
        return ValueType::int64;
    }
    if (oneOf(keyword, {"EXTEND", "GROUPS"})) {
        return ValueType::logical;
    }
    if (keyword == "BLANK") {
        // The tile decoder reads it into 32 bits.
        return kind == HduKind::compressedImage ? ValueType::int32 : ValueType::int64;
    }
    if (const auto type = tableKeywordType(keyword, kind)) {
        return type;
    }
    return compressionKeywordType(keyword, names);
}

// After a value that ends at `at`: nothing but blanks, then a comment or the end.
std::optional<std::string> trailingProblem(std::string_view field, size_t at) {
    const size_t next = field.find_first_not_of(' ', at);
    if (next != std::string_view::npos && field[next] != '/') {
        return "text follows its value";
    }
    return std::nullopt;
}

std::optional<std::string> stringProblem(std::string_view field, size_t at) {
    if (field[at] != '\'') {
        return shown(field.substr(at, field.find_first_of(" /", at) - at)) + " is no quoted string";
    }
    for (size_t index = at + 1; index < field.size(); ++index) {
        if (field[index] == '\'') {
            if (index + 1 < field.size() && field[index + 1] == '\'') {
                ++index;
                continue;
            }
            return trailingProblem(field, index + 1);
        }
    }
    return std::string("its string is not closed");
}

std::optional<std::string> integerProblem(std::string_view token, ValueType type) {
    if (!integerSyntax(token)) {
        return shown(token) + " is no integer";
    }
    const std::string_view digits = token.starts_with('+') ? token.substr(1) : token;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const bool fits = error == std::errc() && end == digits.data() + digits.size() &&
                      (type == ValueType::int64 || (value >= std::numeric_limits<int32_t>::min() &&
                                                    value <= std::numeric_limits<int32_t>::max()));
    if (!fits) {
        return shown(token) + " does not fit a " +
               (type == ValueType::int32 ? "32-bit" : "64-bit") + " integer";
    }
    return std::nullopt;
}

std::optional<std::string> realProblem(std::string_view token, ValueType type) {
    if (!realSyntax(token)) {
        return shown(token) + " is no number";
    }
    std::string text(token);
    std::replace(text.begin(), text.end(), 'D', 'E');
    errno = 0;
    const double value = std::strtod(text.c_str(), nullptr);
    if (errno == ERANGE || !std::isfinite(value) ||
        (type == ValueType::float32 && std::abs(value) > FLT_MAX)) {
        return shown(token) + " does not fit a " +
               (type == ValueType::float32 ? "float" : "double");
    }
    return std::nullopt;
}

// What is wrong with the value field (the card from column 11 on) for its type.
std::optional<std::string> valueProblem(std::string_view field, ValueType type) {
    const size_t at = field.find_first_not_of(' ');
    if (at == std::string_view::npos || field[at] == '/') {
        return std::string("it has no value");
    }
    if (type == ValueType::string || (type == ValueType::any && field[at] == '\'')) {
        return stringProblem(field, at);
    }
    // Other values end at the first blank or "/", where the library ends them.
    const size_t end = std::min(field.find_first_of(" /", at), field.size());
    const std::string_view token = field.substr(at, end - at);
    std::optional<std::string> problem;
    switch (type) {
        case ValueType::logical:
            if (token != "T" && token != "F") {
                problem = shown(token) + " is neither T nor F";
            }
            break;
        case ValueType::int32:
        case ValueType::int64:
            problem = integerProblem(token, type);
            break;
        case ValueType::real:
        case ValueType::float32:
            problem = realProblem(token, type);
            break;
        default:
            // Any type: a logical, a number or a complex number without blanks.
            if (token != "T" && token != "F" && !complexSyntax(token)) {
                problem = realProblem(token, ValueType::real);
            }
            break;
    }
    return problem ? problem : trailingProblem(field, end);
}

// The text of a string value (the field from column 11 on, its syntax checked):
// inside the quotes, a doubled quote taken as one, without the blanks at its
// end.
std::string stringText(std::string_view field) {
    std::string text;
    for (size_t at = field.find('\'') + 1; at < field.size(); ++at) {
        if (field[at] == '\'') {
            if (at + 1 >= field.size() || field[at + 1] != '\'') {
                break;
            }
            ++at;
        }
        text += field[at];
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The library keeps an ASCII table's null value (TNULLn) in 17 characters and its
// column format (TFORMn) in 9, and reads a cell by what it keeps: a cell equal to
// the first 17 characters of a longer null value would read as null, and the
// decimals and display width of a longer format would come from its first 9.
std::optional<std::string> keptShorterProblem(std::string_view keyword, std::string_view field,
                                              HduKind kind) {
    if (kind != HduKind::asciiTable) {
        return std::nullopt;
    }
    const size_t kept = indexed(keyword, "TNULL") ? 17 : indexed(keyword, "TFORM") ? 9 : 0;
    const std::string text = kept != 0 ? stringText(field) : std::string();
    if (text.size() > kept) {
        return "its text '" + shown(text) + "' is longer than the " + std::to_string(kept) +
               " characters the library keeps of it in an ASCII table";
    }
    return std::nullopt;
}

}  // namespace

std::string extensionName(std::string_view value) {
    if (!value.starts_with('\'')) {
        return std::string(value);
    }
    std::string name;
    for (size_t at = 1; at < value.size(); ++at) {
        if (value[at] == '\'') {
            if (at + 1 >= value.size() || value[at + 1] != '\'') {
                break;
            }
            ++at;
        }
        name += value[at];
    }
    name.erase(name.find_last_not_of(' ') + 1);
    name.erase(0, name.find_first_not_of(' '));
    return name;
}

HduKind hduKindOf(bool primary, std::string_view extension, bool compressed) {
    if (primary) {
        return HduKind::primaryImage;
    }
    if (extension == "TABLE") {
        return HduKind::asciiTable;
    }
    if (extension == "BINTABLE" || extension == "A3DTABLE" || extension == "3DTABLE") {
        return compressed ? HduKind::compressedImage : HduKind::binaryTable;
    }
    return HduKind::image;
}

std::string interpretedName(std::string_view keyword) {
    // The library takes any keyword that begins with THEAP for THEAP.
    if (keyword.starts_with("THEAP")) {
        return "THEAP";
    }
    for (const std::string_view stem : kColumnStems) {
        const std::string_view index = keyword.substr(std::min(stem.size(), keyword.size()));
        if (!keyword.starts_with(stem) || !integerSyntax(index)) {
            continue;
        }
        const std::string_view digits = index.starts_with('+') ? index.substr(1) : index;
        long number = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            return std::string(stem) + std::to_string(number);
        }
    }
    return std::string(keyword);
}

bool interpretedKeyword(std::string_view keyword) {
    const std::string name = interpretedName(keyword);
    return interpretedType(name, HduKind::primaryImage, {}) ||
           interpretedType(name, HduKind::image, {});
}

std::optional<std::string> cardProblem(std::string_view card, HduKind kind,
                                       const CompressionNames& names) {
    const std::string keyword = libraryKeyword(card);
    const auto type = interpretedType(interpretedName(keyword), kind, names);
    if (!type) {
        return std::nullopt;
    }
    std::string standardName = keyword;
    standardName.resize(std::max<size_t>(standardName.size(), 8), ' ');
    std::optional<std::string> problem;
    if (card.size() < 10 || keyword.size() > 8 || card.substr(0, 8) != standardName ||
        card.substr(8, 2) != "= ") {
        problem = "its keyword is not in columns 1 to 8 with \"= \" after it";
    } else if (!std::all_of(card.begin(), card.end(), printable)) {
        problem = "it holds a byte outside printable ASCII";
    } else {
        problem = valueProblem(card.substr(10), *type);
        if (!problem) {
            problem = keptShorterProblem(interpretedName(keyword), card.substr(10), kind);
        }
    }
    if (problem) {
        return "a malformed card of " + shown(keyword) + ": " + *problem;
    }
    return std::nullopt;
}

}  // namespace fits
