/*
 * Reads header card names the way CFITSIO does, and checks card bytes. keywordName gives the name:
 * it cuts the card at its first NUL, then reads the HIERARCH form or the plain form.
 * libraryKeyword and endsHeader build on that name. isPlainEnd, nameBytesProblem and cardExcerpt
 * look at the raw card, to check its form and to quote it in messages.
 */
#include "image/FITSCardName.h"

#include <algorithm>

namespace fits {

namespace {

// The library's longest keyword name (FLEN_KEYWORD - 1).
constexpr size_t kMaxNameLength = 74;
constexpr std::string_view kHierarch = "HIERARCH ";
// Eight name columns plus "= ".
constexpr size_t kIndicatorColumns = 10;  // the name and "= "

bool printable(char character) {
    return character >= ' ' && character <= '~';
}

std::string_view trimmed(std::string_view text) {
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return {};
    }
    // "  AB  " gives "AB".
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

}  // namespace

std::string_view keywordName(std::string_view card) {
    // With no NUL, find returns npos and the whole card is kept.
    card = card.substr(0, card.find('\0'));
    if (card.starts_with(kHierarch)) {
        const size_t equals = card.find('=');
        if (equals == std::string_view::npos) {
            // "HIERARCH" without its trailing blank.
            return kHierarch.substr(0, kHierarch.size() - 1);
        }
        // "HIERARCH  END = 1" gives "END".
        return trimmed(card.substr(kHierarch.size(), equals - kHierarch.size()));
    }
    // With no blank or "=", find_first_of is npos and the min keeps the first 74 characters; "END=
    // 1" gives "END".
    return card.substr(0, std::min(card.find_first_of(" ="), kMaxNameLength));
}

std::string libraryKeyword(std::string_view card) {
    std::string name(keywordName(card));
    for (char& character : name) {
        if (character >= 'a' && character <= 'z') {
            character = static_cast<char>(character - 'a' + 'A');
        }
    }
    return name;
}

bool endsHeader(std::string_view card) {
    return keywordName(card) == "END";
}

bool isPlainEnd(std::string_view card) {
    // A card of exactly "END" passes, since searching from 3 in a 3-character text finds nothing.
    return card.starts_with("END") && card.find_first_not_of(' ', 3) == std::string_view::npos;
}

std::optional<std::string> nameBytesProblem(std::string_view card) {
    // A card shorter than 10 is checked whole.
    const std::string_view columns = card.substr(0, kIndicatorColumns);
    if (!std::all_of(columns.begin(), columns.end(), printable)) {
        return "a byte outside printable ASCII in columns 1 to 10";
    }
    if (card.starts_with(kHierarch)) {
        // With no "=", the whole card is checked.
        const std::string_view name = card.substr(0, card.find('='));
        if (!std::all_of(name.begin(), name.end(), printable)) {
            return "a byte outside printable ASCII in its HIERARCH keyword";
        }
    }
    return std::nullopt;
}

std::string cardExcerpt(std::string_view card) {
    const size_t end = card.find_last_not_of(' ');
    std::string out(
        card.substr(0, end == std::string_view::npos ? 0 : std::min<size_t>(end + 1, 20)));
    for (char& character : out) {
        if (!printable(character)) {
            character = '?';
        }
    }
    return out;
}

}  // namespace fits
