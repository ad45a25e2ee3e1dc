#include "tests/fuzz/support/FitsCardMutator.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

namespace {

constexpr size_t kCard = 80;
constexpr size_t kBlock = 2880;

// Texts a mutated card begins with: the forms the library takes for END, the
// conventions that change how it takes a card's name, and the keywords that
// decide how it splits, sizes and interprets an HDU.
const std::string_view kCardStarts[] = {
    "END",
    "END= 1",
    "END =",
    std::string_view("END\0", 4),
    std::string_view("END\0abc", 7),
    "END     x",
    "end",
    " END",
    "HIERARCH END = 1",
    "HIERARCH ",
    "CONTINUE  '",
    "COMMENT ",
    "HISTORY ",
    "        ",
    std::string_view("\0", 1),
    "SIMPLE  =                    T",
    "XTENSION= 'IMAGE   '",
    "XTENSION= 'BINTABLE'",
    "XTENSION= 'TABLE   '",
    "XTENSION= ' BINTABLE'",
    "BITPIX  =                    8",
    "BITPIX  =                   16",
    "NAXIS   =                    0",
    "NAXIS   =                    2",
    "NAXIS1  = ",
    "NAXIS2  = ",
    "NAXIS3  = ",
    "PCOUNT  =                    0",
    "GCOUNT  =                    1",
    "GROUPS  =                    T",
    "TFIELDS = ",
    "THEAP   = ",
    "EXTEND  =                    T",
    "ZIMAGE  =                    T",
    "ZBITPIX = ",
    "ZNAXIS  = ",
    "ZNAXIS1 = ",
    "ZTILE1  = ",
    "ZCMPTYPE= 'RICE_1  '",
    "ZCMPTYPE= 'GZIP_1  '",
    "ZNAME1  = 'BLOCKSIZE'",
    "ZVAL1   = ",
    "ZVAL2   = ",
    "ZQUANTIZ= ",
    "ZDITHER0= ",
    "ZBLANK  = ",
    "BLANK   = ",
    "BSCALE  = ",
    "BZERO   = ",
    "TFORM1  = ",
    "TTYPE1  = ",
    "TDIM1   = ",
    "TDISP1  = ",
    "TSCAL1  = ",
    "TNULL1  = ",
    "TBCOL1  = ",
    "TFORM01 = ",
    "TSCAL+2 = ",
    "THEAPX  = ",
    "BAYOFFX = ",
};

// Values written from column 11 on.
const std::string_view kValues[] = {
    "0",          "1",          "2", "-1", "2880", "T",          "F",
    "'IMAGE   '", "'BINTABLE'", "(", "'",  "1E39", "9999999999", "2.5d0",
};

// The keywords whose values decide how the library splits, sizes or reads an
// HDU, with values to give them. An indexed keyword is its stem followed by a
// number.
struct KeywordValues {
    std::string_view keyword;
    bool indexed;
    std::vector<std::string_view> values;
};

const KeywordValues kKeywordValues[] = {
    {"GROUPS", false, {"T", "F"}},
    {"NAXIS", true, {"0", "1", "2", "3", "8", "16", "2880"}},
    {"PCOUNT", false, {"0", "1", "24", "2880", "8640"}},
    {"GCOUNT", false, {"0", "1", "2"}},
    {"THEAP", false, {"0", "1", "2880", "5760", "8640"}},
    {"XTENSION",
     false,
     {"'IMAGE   '", "'BINTABLE'", "'TABLE   '", "' BINTABLE'", "' IMAGE'", "'  TABLE'",
      "'A3DTABLE'"}},
    {"ZIMAGE", false, {"T", "F"}},
    {"ZQUANTIZ",
     false,
     {"'NONE    '", "'NO_DITHER'", "'SUBTRACTIVE_DITHER_1'", "'SUBTRACTIVE_DITHER_2'"}},
    {"ZCMPTYPE",
     false,
     {"'RICE_1  '", "'GZIP_1  '", "'GZIP_2  '", "'PLIO_1  '", "'HCOMPRESS_1'", "'NOCOMPRESS'"}},
    {"BITPIX", false, {"8", "16", "32", "64", "-32", "-64"}},
    {"TDISP",
     true,
     {"'I6      '", "'F8.3    '", "'ES12.4  '", "'E10.4   '", "'G12.5   '", "'EN12.4  '",
      "'A8      '", "'F8.3n   '"}},
    {"TSCAL", true, {"1", "2.5", "0", "-1", "1E3", "2.5d0", "25D-1", ".5", "5."}},
    {"BSCALE", false, {"1", "2.5", "2.5d0", "25D-1", "+.5"}},
    {"TFORM", true, {"'J       '", "'E       '", "'1PB     '", "'8A      '"}},
};

// The stems of the column keywords whose index the library reads as a number
// (a sign and leading zeros taken), and the keyword it takes by its first letters.
const std::string_view kColumnStems[] = {"TTYPE", "TFORM", "TBCOL", "TSCAL",
                                         "TZERO", "TNULL", "TDIM"};

// Another name under which the library reads the same keyword (TFORM1 as TFORM01
// or TFORM+1, THEAP as THEAPX), when the name has one that fits in 8 columns;
// otherwise the name itself.
std::string aliasOf(std::string_view name, std::minstd_rand& random) {
    if (name == "THEAP") {
        return random() % 2 == 0 ? "THEAPX" : "THEAP1";
    }
    for (const std::string_view stem : kColumnStems) {
        const std::string_view index = name.substr(std::min(stem.size(), name.size()));
        if (name.starts_with(stem) && !index.empty() && name.size() < 8 &&
            index.find_first_not_of("0123456789") == std::string_view::npos) {
            return std::string(stem) + (random() % 2 == 0 ? "0" : "+") + std::string(index);
        }
    }
    return std::string(name);
}

using Random = std::minstd_rand;

size_t below(Random& random, size_t count) {
    return count == 0 ? 0 : random() % count;
}

// The card of an input at which a card-wise mutation applies: one that looks
// like a header card (it begins with a capital or a blank), when such a card is
// found in a few tries.
size_t pickCard(const uint8_t* data, size_t cards, Random& random) {
    size_t card = below(random, cards);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const uint8_t first = data[card * kCard];
        if ((first >= 'A' && first <= 'Z') || first == ' ') {
            break;
        }
        card = below(random, cards);
    }
    return card;
}

// A header as the mutator finds it: it begins at a block that begins with SIMPLE
// (the first) or XTENSION, and ends at its END card.
struct Header {
    size_t start = 0;
    size_t end = 0;  // where its END card begins
    size_t cards() const { return (end - start) / kCard; }
};

bool isEnd(const uint8_t* card) {
    return std::memcmp(card, "END     ", 8) == 0;
}

std::vector<Header> headers(const uint8_t* data, size_t size) {
    std::vector<Header> found;
    for (size_t block = 0; block + kCard <= size; block += kBlock) {
        if (std::memcmp(data + block, block == 0 ? "SIMPLE  " : "XTENSION", 8) != 0) {
            continue;
        }
        for (size_t card = block; card + kCard <= size; card += kCard) {
            if (isEnd(data + card)) {
                found.push_back({block, card});
                block = card / kBlock * kBlock;
                break;
            }
        }
    }
    return found;
}

// The name in columns 1 to 8, without blanks.
std::string_view nameOf(const uint8_t* card) {
    std::string_view name(reinterpret_cast<const char*>(card), 8);
    const size_t end = name.find_first_of(" =");
    return name.substr(0, end);
}

// The entry of kKeywordValues the name is, or nothing.
const KeywordValues* keywordValues(std::string_view name) {
    for (const KeywordValues& entry : kKeywordValues) {
        if (entry.indexed ? name.size() > entry.keyword.size() && name.starts_with(entry.keyword) &&
                                name.find_first_not_of("0123456789", entry.keyword.size()) ==
                                    std::string_view::npos
                          : name == entry.keyword) {
            return &entry;
        }
    }
    return nullptr;
}

// The whole number a card holds from column 11 on (0 when none).
long long wholeValue(const uint8_t* card) {
    const std::string text(reinterpret_cast<const char*>(card) + 10, kCard - 10);
    return std::strtoll(text.c_str(), nullptr, 10);
}

// A card "NAME    = value": strings from column 11 on, other values ending in
// column 30.
std::string makeCard(std::string_view name, std::string_view value) {
    std::string card(name);
    card.resize(8, ' ');
    card += "= ";
    if (!value.starts_with('\'') && value.size() < 20) {
        card.append(20 - value.size(), ' ');
    }
    card += value;
    card.resize(kCard, ' ');
    return card;
}

// A value for the keyword: one of its list, or for THEAP also the size of the
// header's rows, or a block more.
std::string_view pickValue(const KeywordValues& entry, const uint8_t* data, const Header& header,
                           Random& random, std::string& scratch) {
    if (entry.keyword == "THEAP" && random() % 2 == 0) {
        long long width = 0;
        long long rows = 0;
        for (size_t card = header.start; card < header.end; card += kCard) {
            const std::string_view name = nameOf(data + card);
            if (name == "NAXIS1") {
                width = wholeValue(data + card);
            } else if (name == "NAXIS2") {
                rows = wholeValue(data + card);
            }
        }
        const long long extra[] = {0, 1, static_cast<long long>(kBlock)};
        // Axes of any size a mutated header holds: their product may not fit.
        long long value = 0;
        if (__builtin_mul_overflow(width, rows, &value) ||
            __builtin_add_overflow(value, extra[below(random, std::size(extra))], &value)) {
            value = width;
        }
        scratch = std::to_string(value);
        return scratch;
    }
    return entry.values[below(random, entry.values.size())];
}

// Puts the card before card `index` of the header, in the room after its END
// (a blank block added after the header when it has none). Returns the new size,
// or 0 when there is no room.
size_t insertCard(uint8_t* data, size_t size, size_t maxSize, const Header& header, size_t index,
                  std::string_view card) {
    const size_t after = header.end + kCard;
    if (after % kBlock == 0) {
        if (size + kBlock > maxSize) {
            return 0;
        }
        std::memmove(data + after + kBlock, data + after, size - after);
        std::memset(data + after, ' ', kBlock);
        size += kBlock;
    } else if (after + kCard > size) {
        return 0;
    }
    const size_t at = header.start + index * kCard;
    std::memmove(data + at + kCard, data + at, after - at);
    std::memcpy(data + at, card.data(), kCard);
    return size;
}

// Takes card `index` out of the header; a blank card takes the place after END.
void removeCard(uint8_t* data, const Header& header, size_t index) {
    const size_t at = header.start + index * kCard;
    std::memmove(data + at, data + at + kCard, header.end + kCard - (at + kCard));
    std::memset(data + header.end, ' ', kCard);
}

// The keywords a card of which is added to a header that has none: those that
// decide how the library reads an HDU of the header's kind.
std::vector<std::string_view> addedKeywords(const uint8_t* data, const Header& header) {
    const std::string_view first(reinterpret_cast<const char*>(data + header.start), kCard);
    if (first.starts_with("SIMPLE") || first.find("IMAGE") != std::string_view::npos) {
        return {"GROUPS", "PCOUNT", "GCOUNT"};
    }
    for (size_t card = header.start; card < header.end; card += kCard) {
        if (nameOf(data + card) == "ZIMAGE") {
            return {"ZQUANTIZ", "THEAP", "TDISP", "TSCAL"};
        }
    }
    return {"THEAP", "TDISP", "TSCAL", "ZIMAGE"};
}

// Another value for one of the keywords of kKeywordValues in a header, or a card
// of one that decides how the library reads an HDU of its kind added to it.
size_t changeValue(uint8_t* data, size_t size, size_t maxSize, Random& random) {
    const auto found = headers(data, size);
    if (found.empty()) {
        return 0;
    }
    const Header& header = found[below(random, found.size())];
    std::vector<size_t> cards;
    for (size_t index = 0; index < header.cards(); ++index) {
        if (keywordValues(nameOf(data + header.start + index * kCard))) {
            cards.push_back(index);
        }
    }
    std::string scratch;
    if (!cards.empty() && random() % 2 == 0) {
        const size_t index = cards[below(random, cards.size())];
        uint8_t* card = data + header.start + index * kCard;
        const std::string name(nameOf(card));
        const std::string_view value =
            pickValue(*keywordValues(name), data, header, random, scratch);
        const std::string made = makeCard(name, value);
        std::memcpy(card, made.data(), kCard);
        // An extension retyped as anything but a table is an image to the check,
        // which takes an image only without a heap: half of the time its PCOUNT
        // becomes 0 with it.
        const bool table = value == "'BINTABLE'" || value == "'TABLE   '" || value == "'A3DTABLE'";
        if (name == "XTENSION" && !table && random() % 2 == 0) {
            for (size_t other = header.start; other < header.end; other += kCard) {
                if (nameOf(data + other) == "PCOUNT") {
                    const std::string none = makeCard("PCOUNT", "0");
                    std::memcpy(data + other, none.data(), kCard);
                }
            }
        }
        return size;
    }
    const auto added = addedKeywords(data, header);
    const std::string_view keyword = added[below(random, added.size())];
    const KeywordValues* entry = nullptr;
    for (const KeywordValues& candidate : kKeywordValues) {
        if (candidate.keyword == keyword) {
            entry = &candidate;
        }
    }
    if (entry == nullptr) {
        return 0;
    }
    const std::string name =
        std::string(entry->keyword) + (entry->indexed ? std::to_string(1 + below(random, 3)) : "");
    const size_t first = std::min<size_t>(header.cards(), 3);
    const size_t index = first + below(random, header.cards() - first + 1);
    return insertCard(data, size, maxSize, header, index,
                      makeCard(name, pickValue(*entry, data, header, random, scratch)));
}

// An image header made one of random groups: NAXIS1 = 0 and GROUPS = T.
size_t randomGroups(uint8_t* data, size_t size, size_t maxSize, Random& random) {
    const auto found = headers(data, size);
    std::vector<Header> images;
    for (const Header& header : found) {
        const std::string_view first(reinterpret_cast<const char*>(data + header.start), kCard);
        if (first.starts_with("SIMPLE") || first.find("IMAGE") != std::string_view::npos) {
            images.push_back(header);
        }
    }
    if (images.empty()) {
        return 0;
    }
    const Header& header = images[below(random, images.size())];
    bool axis = false;
    for (size_t card = header.start; card < header.end; card += kCard) {
        const std::string_view name = nameOf(data + card);
        if (name == "NAXIS1" || name == "GROUPS") {
            const std::string made = makeCard(name, name == "GROUPS" ? "T" : "0");
            std::memcpy(data + card, made.data(), kCard);
            axis = axis || name == "NAXIS1";
            if (name == "GROUPS") {
                return axis ? size : 0;
            }
        }
    }
    if (!axis) {
        return 0;
    }
    const size_t index = std::min<size_t>(header.cards(), 5) +
                         below(random, header.cards() - std::min<size_t>(header.cards(), 5) + 1);
    const size_t grouped = insertCard(data, size, maxSize, header, index, makeCard("GROUPS", "T"));
    return grouped != 0 ? grouped : size;
}

// A copy of a card with a value, given another value, put after it in its header.
size_t duplicateWithAnotherValue(uint8_t* data, size_t size, size_t maxSize, Random& random) {
    const auto found = headers(data, size);
    if (found.empty()) {
        return 0;
    }
    const Header& header = found[below(random, found.size())];
    std::vector<size_t> cards;
    std::vector<size_t> deciding;
    for (size_t index = 1; index < header.cards(); ++index) {
        const uint8_t* card = data + header.start + index * kCard;
        if (card[8] == '=' && card[9] == ' ') {
            cards.push_back(index);
            if (keywordValues(nameOf(card))) {
                deciding.push_back(index);
            }
        }
    }
    const auto& pool = !deciding.empty() && random() % 2 == 0 ? deciding : cards;
    if (pool.empty()) {
        return 0;
    }
    const size_t index = pool[below(random, pool.size())];
    const uint8_t* card = data + header.start + index * kCard;
    const std::string name(nameOf(card));
    std::string scratch;
    const KeywordValues* entry = keywordValues(name);
    // Half of the time the copy goes by another name the library reads as this one.
    const std::string copyName = random() % 2 == 0 ? aliasOf(name, random) : name;
    const std::string copy =
        makeCard(copyName, entry ? pickValue(*entry, data, header, random, scratch)
                                 : kValues[below(random, std::size(kValues))]);
    const size_t at = index + 1 + below(random, header.cards() - index);
    return insertCard(data, size, maxSize, header, at, copy);
}

// A card taken out of one header and put into another.
size_t moveToAnotherHeader(uint8_t* data, size_t size, size_t maxSize, Random& random) {
    auto found = headers(data, size);
    if (found.size() < 2) {
        return 0;
    }
    const size_t from = below(random, found.size());
    const size_t to = (from + 1 + below(random, found.size() - 1)) % found.size();
    if (found[from].cards() < 2) {
        return 0;
    }
    const size_t index = 1 + below(random, found[from].cards() - 1);
    const std::string card(reinterpret_cast<const char*>(data + found[from].start + index * kCard),
                           kCard);
    removeCard(data, found[from], index);
    found = headers(data, size);
    if (to >= found.size()) {
        return size;
    }
    const size_t at = 1 + below(random, found[to].cards());
    const size_t moved = insertCard(data, size, maxSize, found[to], at, card);
    return moved != 0 ? moved : size;
}

// The letters of a card's string value in another case: one letter, or all of
// them in lower case, half of the time in a column's format (TFORMn), which the
// library reads in upper case.
size_t changeCase(uint8_t* data, size_t size, Random& random) {
    const auto found = headers(data, size);
    if (found.empty()) {
        return 0;
    }
    const Header& header = found[below(random, found.size())];
    std::vector<size_t> strings;
    std::vector<size_t> formats;
    for (size_t index = 1; index < header.cards(); ++index) {
        const uint8_t* card = data + header.start + index * kCard;
        if (card[8] == '=' && card[9] == ' ' && card[10] == '\'') {
            strings.push_back(index);
            if (nameOf(card).starts_with("TFORM")) {
                formats.push_back(index);
            }
        }
    }
    const auto& pool = !formats.empty() && random() % 2 == 0 ? formats : strings;
    if (pool.empty()) {
        return 0;
    }
    uint8_t* card = data + header.start + pool[below(random, pool.size())] * kCard;
    std::vector<size_t> letters;
    for (size_t at = 11; at < kCard && card[at] != '\''; ++at) {
        if (std::isalpha(card[at]) != 0) {
            letters.push_back(at);
        }
    }
    if (letters.empty()) {
        return 0;
    }
    if (random() % 2 == 0) {
        const size_t at = letters[below(random, letters.size())];
        card[at] = static_cast<uint8_t>(card[at] ^ 0x20);
    } else {
        for (const size_t at : letters) {
            card[at] = static_cast<uint8_t>(std::tolower(card[at]));
        }
    }
    return size;
}

}  // namespace

size_t mutateCards(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    Random random(seed);
    const size_t cards = size / kCard;
    const unsigned choice = random() % 14;
    if (cards == 0 || choice >= 11) {
        return 0;
    }
    switch (choice) {
        case 10:
            return changeCase(data, size, random);
        case 5:
        case 6:
            return changeValue(data, size, maxSize, random);
        case 7:
            return duplicateWithAnotherValue(data, size, maxSize, random);
        case 8:
            return moveToAnotherHeader(data, size, maxSize, random);
        case 9:
            return randomGroups(data, size, maxSize, random);
        default:
            break;
    }
    uint8_t* card = data + pickCard(data, cards, random) * kCard;
    switch (choice) {
        case 0: {  // a card begun with another text, or made of it
            const std::string_view start = kCardStarts[below(random, std::size(kCardStarts))];
            std::copy(start.begin(), start.end(), card);
            if (random() % 2 == 0) {
                std::fill(card + start.size(), card + kCard, ' ');
            }
            return size;
        }
        case 1: {  // another value
            const std::string_view value = kValues[below(random, std::size(kValues))];
            card[8] = '=';
            card[9] = ' ';
            std::fill(card + 10, card + kCard, ' ');
            std::copy(value.begin(), value.end(), card + 30 - std::min<size_t>(value.size(), 20));
            return size;
        }
        case 2: {  // a copy of another card
            const uint8_t* other = data + below(random, cards) * kCard;
            std::copy(other, other + kCard, card);
            return size;
        }
        case 3: {  // a card inserted: the rest moves on by a card
            if (size + kCard > maxSize) {
                return 0;
            }
            std::copy_backward(card, data + size, data + size + kCard);
            std::fill(card, card + kCard, ' ');
            const std::string_view start = kCardStarts[below(random, std::size(kCardStarts))];
            std::copy(start.begin(), start.end(), card);
            return size + kCard;
        }
        default: {  // a card removed
            std::copy(card + kCard, data + size, card);
            return size - kCard;
        }
    }
}

}  // namespace fuzz
