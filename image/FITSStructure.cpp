#include "image/FITSStructure.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <string_view>
#include <vector>

#include "image/FITSCardName.h"
#include "image/FITSColumns.h"
#include "image/FITSKeywords.h"
#include "image/RiceCode.h"

namespace fits {

namespace {

constexpr size_t kCardBytes = 80;
constexpr int kMaxAxes = 999;
constexpr int kMaxImageAxes = 3;
constexpr int kMaxFields = 999;
constexpr int64_t kMaxDataBytes = int64_t{1} << 62;
constexpr int64_t kMaxDitherSeed = 10000;
// The most keywords that the library or the reader interprets in one header
// (a table of 999 columns has about ten for each): what the check keeps of a
// header stays within a few megabytes, whatever the header.
constexpr size_t kMaxInterpretedKeywords = 16384;

std::string_view trimmedRight(std::string_view text) {
    const size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string_view trimmedLeft(std::string_view text) {
    const size_t start = text.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// The value of a card without its comment: a quoted string keeps its quotes (and
// its text ends at the closing quote), other values end at the first '/'.
std::string valueText(std::string_view card) {
    if (card.size() < 10 || card.substr(8, 2) != "= ") {
        return {};
    }
    std::string_view value = trimmedLeft(card.substr(10));
    if (value.starts_with('\'')) {
        size_t at = 1;
        while (at < value.size()) {
            if (value[at] == '\'') {
                if (at + 1 < value.size() && value[at + 1] == '\'') {
                    at += 2;
                    continue;
                }
                return std::string(value.substr(0, at + 1));
            }
            ++at;
        }
        return std::string(value);
    }
    return std::string(trimmedRight(value.substr(0, value.find('/'))));
}

// The text inside the quotes of a string value, without trailing blanks.
std::string_view stringContent(std::string_view value) {
    if (value.size() < 2 || value.front() != '\'' || value.back() != '\'') {
        return {};
    }
    return trimmedRight(value.substr(1, value.size() - 2));
}

// Keywords whose values decide how the library sizes, walks or decodes an HDU.
bool isStructural(std::string_view keyword) {
    static const char* const exact[] = {"SIMPLE", "XTENSION", "BITPIX",   "PCOUNT",
                                        "GCOUNT", "GROUPS",   "TFIELDS",  "THEAP",
                                        "ZIMAGE", "ZBITPIX",  "ZDITHER0", "ZCMPTYPE"};
    for (const char* name : exact) {
        if (keyword == name) {
            return true;
        }
    }
    for (const char* prefix : {"NAXIS", "ZNAXIS", "ZTILE", "ZNAME", "ZVAL", "TFORM"}) {
        if (keyword.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

std::string numbered(const char* stem, int n) {
    return stem + std::to_string(n);
}

// A value as the library compares it: a string without the blanks at the end
// of its text (its quotes kept), any other value as it stands.
std::string comparedValue(std::string_view card) {
    std::string value = valueText(card);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return "'" + std::string(stringContent(value)) + "'";
    }
    return value;
}

// A card as a reason shows it: without the blanks at its end, bytes outside
// printable ASCII as "?".
std::string shownCard(std::string_view card) {
    std::string text(trimmedRight(card));
    for (char& character : text) {
        if (character < ' ' || character > '~') {
            character = '?';
        }
    }
    return text;
}

// One header: the cards the library or the reader interprets (and the
// structural ones) by the name the library interprets them by
// (fits::interpretedName: TFORM01 is TFORM1, THEAPX is THEAP), and the names of
// the first cards in order, exactly as the library compares them there. The
// cards are taken as they come; whether their form and values are what the
// library reads is checked once the whole header is known (fits::cardProblem).
// A keyword may stand again only with the same value: the library looks a
// keyword up from where it stands in the header (and reads some, such as
// BSCALE and PCOUNT, from the last card that holds them), the check and the
// reader from elsewhere, so two values would let each read another.
class Header {
  public:
    void add(std::string_view card) {
        ++cardCount_;
        if (order_.size() < 6 + kMaxAxes) {
            order_.emplace_back(keywordName(card));
        }
        const std::string keyword = interpretedName(libraryKeyword(card));
        if (!isStructural(keyword) && !interpretedKeyword(keyword)) {
            return;
        }
        std::string value = comparedValue(card);
        const auto found = cards_.find(keyword);
        if (found == cards_.end()) {
            if (cards_.size() >= kMaxInterpretedKeywords) {
                note("more than " + std::to_string(kMaxInterpretedKeywords) +
                     " keywords that the library interprets");
                return;
            }
            cards_.emplace(keyword, Card{std::move(value), cardCount_, shownCard(card)});
            return;
        }
        if (found->second.value != value) {
            note("two different values of " + keyword + ": card " +
                 std::to_string(found->second.number) + " (" + found->second.text + ") and card " +
                 std::to_string(cardCount_) + " (" + shownCard(card) + ")");
        }
    }

    // The cards added so far.
    uint64_t cardCount() const { return cardCount_; }

    // Why the header cannot be read as one: the first keyword of which two cards
    // hold different values, with both cards, or too many keywords.
    const std::string& problem() const { return problem_; }

    // The keyword of the card at this position (0 is the first card).
    std::string_view keywordAt(size_t index) const {
        return index < order_.size() ? std::string_view(order_[index]) : std::string_view();
    }

    bool has(const std::string& keyword) const { return cards_.count(keyword) != 0; }
    std::string_view text(const std::string& keyword) const {
        const auto found = cards_.find(keyword);
        return found == cards_.end() ? std::string_view() : std::string_view(found->second.value);
    }

    // The whole-number value of the keyword, `fallback` when the card is absent;
    // false with a reason when it is no whole number.
    bool whole(const std::string& keyword, int64_t fallback, int64_t& value,
               std::string& reason) const {
        const auto found = cards_.find(keyword);
        if (found == cards_.end()) {
            value = fallback;
            return true;
        }
        const std::string& text = found->second.value;
        size_t at = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
        const size_t digits = text.size() - at;
        if (digits == 0 || digits > 18 ||
            text.find_first_not_of("0123456789", at) != std::string::npos) {
            reason = keyword + " is no whole number of at most 18 digits";
            return false;
        }
        value = std::strtoll(text.c_str(), nullptr, 10);
        return true;
    }

    bool isTrue(const std::string& keyword) const { return text(keyword) == "T"; }

  private:
    void note(std::string problem) {
        if (problem_.empty()) {
            problem_ = std::move(problem);
        }
    }

    // The first card of a keyword.
    struct Card {
        std::string value;  // as comparedValue gives it
        uint64_t number = 0;
        std::string text;  // as shownCard gives it
    };

    uint64_t cardCount_ = 0;
    std::vector<std::string> order_;
    std::map<std::string, Card, std::less<>> cards_;
    std::string problem_;
};

bool validBitpix(int64_t bitpix) {
    return bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == 64 || bitpix == -32 ||
           bitpix == -64;
}

// a * b within kMaxDataBytes; false on overflow.
bool multiply(int64_t a, int64_t b, int64_t& product) {
    return !__builtin_mul_overflow(a, b, &product) && product <= kMaxDataBytes;
}

// The checks of one HDU's header; each step returns false with a reason.
class HeaderRules {
  public:
    HeaderRules(const Header& header, HduKind kind, int64_t maxTilePixels)
        : header_(header),
          kind_(kind),
          primary_(kind == HduKind::primaryImage),
          maxTilePixels_(maxTilePixels) {}

    // Checks the header and sets the size of the data that follows it.
    bool check(int64_t& dataBytes) {
        if (!header_.problem().empty()) {
            return fail(header_.problem());
        }
        if (!mandatoryCards()) {
            return false;
        }
        const bool table = !primary_ && kind_ != HduKind::image;
        // The library takes any image HDU of NAXIS1 = 0 and GROUPS = T for random
        // groups, and sizes their data by GCOUNT and PCOUNT; groups are read in
        // the primary HDU only, where the standard has them.
        const bool groups = !table && header_.isTrue("GROUPS") && naxis_ >= 1 && axes_[0] == 0;
        if (groups && !primary_) {
            return fail(
                "random groups (NAXIS1 0 and GROUPS T) outside the primary HDU are not "
                "read");
        }
        // Extensions carry PCOUNT, GCOUNT and (tables) TFIELDS right after the
        // axes, where the library reads them.
        const size_t next = 3 + static_cast<size_t>(naxis_);
        if (!primary_ &&
            (header_.keywordAt(next) != "PCOUNT" || header_.keywordAt(next + 1) != "GCOUNT" ||
             (table && header_.keywordAt(next + 2) != "TFIELDS"))) {
            return fail(table ? "PCOUNT, GCOUNT and TFIELDS do not follow the axes"
                              : "PCOUNT and GCOUNT do not follow the axes");
        }
        int64_t pcount = 0;
        int64_t gcount = 1;
        if (!header_.whole("PCOUNT", 0, pcount, reason_) ||
            !header_.whole("GCOUNT", 1, gcount, reason_)) {
            return false;
        }
        if (pcount < 0 || gcount < 0 || (!groups && gcount != 1)) {
            return fail("PCOUNT " + std::to_string(pcount) + " and GCOUNT " +
                        std::to_string(gcount) + " are not valid here");
        }
        if (table ? !tableRules() : !imageRules(pcount)) {
            return false;
        }
        int64_t elements = naxis_ == 0 ? 0 : 1;
        for (int axis = groups ? 1 : 0; axis < naxis_; ++axis) {
            if (!multiply(elements, axes_[static_cast<size_t>(axis)], elements)) {
                return fail("the data size overflows");
            }
        }
        if (naxis_ == 0 && pcount == 0) {
            dataBytes = 0;
            return true;
        }
        int64_t sum = 0;
        if (__builtin_add_overflow(elements, pcount, &sum) || !multiply(sum, gcount, sum) ||
            !multiply(sum, std::abs(bitpix_) / 8, dataBytes)) {
            return fail("the data size overflows");
        }
        return true;
    }

    const std::string& reason() const { return reason_; }

    // A binary table's heap, from the data's start: from THEAP to the end of
    // the data as the standard sizes it. 0 and 0 for any other HDU.
    int64_t heapStart() const { return heapStart_; }
    int64_t heapEnd() const { return heapEnd_; }
    // Where the library ends a binary table's data: THEAP + PCOUNT bytes after
    // its start. 0 for any other HDU.
    int64_t libraryBytes() const { return libraryBytes_; }

  private:
    bool fail(std::string reason) {
        reason_ = std::move(reason);
        return false;
    }

    bool mandatoryCards() {
        const char* first = primary_ ? "SIMPLE" : "XTENSION";
        if (header_.keywordAt(0) != first || header_.keywordAt(1) != "BITPIX" ||
            header_.keywordAt(2) != "NAXIS") {
            return fail(std::string("the header does not begin with ") + first +
                        ", BITPIX and NAXIS");
        }
        if (!header_.whole("BITPIX", 0, bitpix_, reason_) ||
            !header_.whole("NAXIS", 0, naxis64_, reason_)) {
            return false;
        }
        if (!validBitpix(bitpix_)) {
            return fail("BITPIX " + std::to_string(bitpix_) + " is not valid");
        }
        if (naxis64_ < 0 || naxis64_ > kMaxAxes) {
            return fail("NAXIS " + std::to_string(naxis64_) + " is outside 0 ... 999");
        }
        naxis_ = static_cast<int>(naxis64_);
        for (int axis = 1; axis <= naxis_; ++axis) {
            const std::string keyword = numbered("NAXIS", axis);
            if (header_.keywordAt(2 + static_cast<size_t>(axis)) != keyword) {
                return fail(keyword + " is missing or out of place");
            }
            int64_t length = 0;
            if (!header_.whole(keyword, 0, length, reason_)) {
                return false;
            }
            if (length < 0) {
                return fail(keyword + " is negative");
            }
            axes_.push_back(length);
        }
        return true;
    }

    bool imageRules(int64_t pcount) {
        if (naxis_ > kMaxImageAxes) {
            return fail("images of " + std::to_string(naxis_) + " axes are not read");
        }
        if (pcount != 0 && !(primary_ && header_.isTrue("GROUPS"))) {
            return fail("an image with PCOUNT " + std::to_string(pcount));
        }
        return true;
    }

    bool tableRules() {
        if (naxis_ != 2) {
            return fail("a table of " + std::to_string(naxis_) + " axes");
        }
        int64_t fields = 0;
        if (!header_.whole("TFIELDS", 0, fields, reason_)) {
            return false;
        }
        if (fields < 0 || fields > kMaxFields) {
            return fail("TFIELDS " + std::to_string(fields) + " is outside 0 ... 999");
        }
        return heapRules() && (!header_.isTrue("ZIMAGE") || compressedImageRules());
    }

    // The library begins a binary table's heap at THEAP and sizes the data as
    // THEAP + PCOUNT, the standard as NAXIS1 x NAXIS2 + PCOUNT with the heap
    // from THEAP on (a gap before it counted in PCOUNT): a heap that begins
    // inside the rows, or past the data's end, is read otherwise by the two. An
    // ASCII table has no heap, and the library does not read its THEAP.
    bool heapRules() {
        if (kind_ == HduKind::asciiTable) {
            return true;
        }
        int64_t rowBytes = 0;
        int64_t pcount = 0;
        if (!multiply(axes_[0], axes_[1], rowBytes) ||
            !header_.whole("PCOUNT", 0, pcount, reason_)) {
            return reason_.empty() ? fail("the data size overflows") : false;
        }
        int64_t heapStart = rowBytes;
        if (!header_.whole("THEAP", rowBytes, heapStart, reason_)) {
            return false;
        }
        int64_t dataEnd = 0;
        if (__builtin_add_overflow(rowBytes, pcount, &dataEnd) || dataEnd > kMaxDataBytes) {
            return fail("the data size overflows");
        }
        if (heapStart < rowBytes) {
            return fail("THEAP " + std::to_string(heapStart) + " begins inside the rows (" +
                        std::to_string(rowBytes) +
                        " bytes): a heap that overlaps them is not read");
        }
        if (heapStart > dataEnd) {
            return fail("THEAP " + std::to_string(heapStart) + " begins past the data's end (" +
                        std::to_string(dataEnd) + " bytes of rows and PCOUNT)");
        }
        if (__builtin_add_overflow(heapStart, pcount, &libraryBytes_) ||
            libraryBytes_ > kMaxDataBytes) {
            return fail("the data size overflows");
        }
        heapStart_ = heapStart;
        heapEnd_ = dataEnd;
        return true;
    }

    bool compressedImageRules() {
        int64_t bitpix = 0;
        int64_t naxis = 0;
        if (!header_.whole("ZBITPIX", 16, bitpix, reason_) ||
            !header_.whole("ZNAXIS", 0, naxis, reason_)) {
            return false;
        }
        if (!validBitpix(bitpix)) {
            return fail("ZBITPIX " + std::to_string(bitpix) + " is not valid");
        }
        if (naxis < 0 || naxis > kMaxImageAxes) {
            return fail("compressed images of " + std::to_string(naxis) + " axes are not read");
        }
        int64_t tilePixels = 1;
        int64_t tiles = 1;
        for (int axis = 1; axis <= naxis; ++axis) {
            int64_t length = 0;
            int64_t tile = 0;
            if (!header_.whole(numbered("ZNAXIS", axis), 0, length, reason_) ||
                !header_.whole(numbered("ZTILE", axis), axis == 1 ? length : 1, tile, reason_)) {
                return false;
            }
            if (length < 1 || tile < 1) {
                return fail("compressed image axis " + std::to_string(axis) + " of " +
                            std::to_string(length) + " pixels in tiles of " + std::to_string(tile));
            }
            if (__builtin_mul_overflow(tilePixels, tile, &tilePixels) ||
                tilePixels > maxTilePixels_) {
                return fail("compression tiles of more than " + std::to_string(maxTilePixels_) +
                            " pixels");
            }
            if (__builtin_mul_overflow(tiles, (length - 1) / tile + 1, &tiles)) {
                tiles = std::numeric_limits<int64_t>::max();
            }
        }
        // One row of the table per tile.
        if (tiles != axes_[1]) {
            return fail("a table of " + std::to_string(axes_[1]) + " rows for " +
                        std::to_string(tiles) + " compression tiles");
        }
        return compressionParameters();
    }

    bool compressionParameters() {
        for (int index = 1; header_.has(numbered("ZNAME", index)); ++index) {
            if (stringContent(header_.text(numbered("ZNAME", index))) != "BLOCKSIZE") {
                continue;
            }
            int64_t blockSize = 0;
            if (!header_.whole(numbered("ZVAL", index), 0, blockSize, reason_)) {
                return false;
            }
            if (blockSize < 1) {
                return fail("compression block size " + std::to_string(blockSize));
            }
        }
        // The library takes the first ZVAL of a Rice-compressed image as its block
        // size, whatever ZNAME1 says.
        const std::string_view compression = stringContent(header_.text("ZCMPTYPE"));
        if (compression == "RICE_1" || compression == "RICE_ONE") {
            int64_t blockSize = rice::kDefaultBlockSize;
            if (!header_.whole("ZVAL1", rice::kDefaultBlockSize, blockSize, reason_)) {
                return false;
            }
            if (blockSize < 1 || blockSize > std::numeric_limits<int32_t>::max()) {
                return fail("compression block size " + std::to_string(blockSize));
            }
        }
        int64_t seed = 1;
        if (!header_.whole("ZDITHER0", 1, seed, reason_)) {
            return false;
        }
        if (seed < 1 || seed > kMaxDitherSeed) {
            return fail("ZDITHER0 " + std::to_string(seed) + " is outside 1 ... 10000");
        }
        return true;
    }

    const Header& header_;
    const HduKind kind_;
    const bool primary_;
    const int64_t maxTilePixels_;
    std::string reason_;
    int64_t bitpix_ = 0;
    int64_t naxis64_ = 0;
    int naxis_ = 0;
    std::vector<int64_t> axes_;
    int64_t heapStart_ = 0;
    int64_t heapEnd_ = 0;
    int64_t libraryBytes_ = 0;
};

// The tiles of a tile-compressed image are arrays in the table's heap, and the
// library allocates and reads as many elements as their descriptors say: each
// must lie inside the heap (which lies inside the file), the columns laid out
// in the rows as the library lays them out.
std::optional<std::string> tileProblem(const Header& header, const ByteReader& read,
                                       uint64_t dataStart, uint64_t fileSize, int64_t heapStart,
                                       int64_t heapEnd) {
    std::string reason;
    int64_t fields = 0;
    TableData table{0, 0, heapStart, heapEnd};
    if (!header.whole("NAXIS1", 0, table.rowBytes, reason) ||
        !header.whole("NAXIS2", 0, table.rows, reason) ||
        !header.whole("TFIELDS", 0, fields, reason)) {
        return reason;
    }
    std::vector<std::string> forms;
    for (int field = 1; field <= fields; ++field) {
        forms.emplace_back(stringContent(header.text(numbered("TFORM", field))));
    }
    std::vector<ColumnPlace> places;
    if (auto problem = binaryColumnLayout(forms, places)) {
        return problem;
    }
    if (const auto outside = firstArrayOutsideHeap(read, dataStart, fileSize, table, places)) {
        return "tile " + std::to_string(outside->row) + " lies outside the heap";
    }
    return std::nullopt;
}

// Reads a header card by card, up to the card the library ends it at.
class HeaderCards {
  public:
    HeaderCards(const ByteReader& read, uint64_t fileSize)
        : read_(read), fileSize_(fileSize), block_(kBlockBytes) {}

    // The header's first card, where it begins at `start`; empty when the file
    // has no whole card there.
    std::string_view first(uint64_t start) {
        return load(start) >= kCardBytes ? std::string_view(block_.data(), kCardBytes)
                                         : std::string_view();
    }

    // Calls visit(card) for each card of the header at `start` before its END,
    // and returns what ends the walk: the END card's block end in `dataStart`,
    // or a problem (no END, a card the library names otherwise, an END card
    // that is not plain), or nothing when visit returned false.
    template <class Visit>
    std::optional<std::string> walk(uint64_t start, uint64_t& dataStart, Visit&& visit) {
        uint64_t number = 0;
        for (uint64_t position = start;; position += kBlockBytes) {
            const size_t length = load(position);
            if (length < kCardBytes) {
                return "no END card";
            }
            for (size_t at = 0; at + kCardBytes <= length; at += kCardBytes) {
                const std::string_view card(block_.data() + at, kCardBytes);
                ++number;
                if (endsHeader(card)) {
                    if (!isPlainEnd(card)) {
                        return "card " + std::to_string(number) + " (\"" + cardExcerpt(card) +
                               "\") ends the header for the library but is not END followed "
                               "by blanks";
                    }
                    dataStart = position + kBlockBytes;
                    return std::nullopt;
                }
                if (const auto problem = nameBytesProblem(card)) {
                    return "card " + std::to_string(number) + ": " + *problem;
                }
                if (!visit(card)) {
                    return std::nullopt;
                }
            }
        }
    }

  private:
    // Reads the block at `position` (or what the file holds of it); returns its
    // length, 0 when it cannot be read.
    size_t load(uint64_t position) {
        const size_t length =
            position < fileSize_
                ? static_cast<size_t>(std::min<uint64_t>(kBlockBytes, fileSize_ - position))
                : 0;
        return length > 0 && read_(position, block_.data(), length) ? length : 0;
    }

    const ByteReader& read_;
    const uint64_t fileSize_;
    std::vector<char> block_;
};

uint64_t wholeBlocks(uint64_t bytes) {
    return (bytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
}

}  // namespace

std::optional<std::string> splitFile(const ByteReader& read, uint64_t fileSize,
                                     int64_t maxTilePixels, const HduVisitor& visit) {
    HeaderCards cards(read, fileSize);
    uint64_t offset = 0;
    HduKind previous = HduKind::primaryImage;  // the kind of the HDU before this one
    for (int hdu = 0; offset < fileSize; ++hdu) {
        const std::string where =
            hdu == 0 ? "primary header: " : "header of HDU " + std::to_string(hdu) + ": ";
        // The library looks for SIMPLE or XTENSION in the first card's first
        // columns; what follows the last HDU without one is not FITS, and is
        // ignored.
        const std::string_view first = cards.first(offset);
        if (first.empty()) {
            return where + "no END card";
        }
        if (!first.starts_with(hdu == 0 ? "SIMPLE  =" : "XTENSION")) {
            return hdu == 0 ? std::optional<std::string>("not a FITS file") : std::nullopt;
        }
        Header header;
        uint64_t position = offset;
        if (const auto problem = cards.walk(offset, position, [&](std::string_view card) {
                header.add(card);
                return true;
            })) {
            return where + *problem;
        }
        // Every card the library or the reader interprets in an HDU of any
        // kind, before any structural rule reads a value: the library reads
        // those of the kind it takes the HDU for as it moves into it, before
        // its view of the HDU is held against this split.
        const HduKind kind =
            hduKindOf(hdu == 0, extensionName(header.text("XTENSION")), header.isTrue("ZIMAGE"));
        const CompressionNames names{stringContent(header.text("ZCMPTYPE")),
                                     stringContent(header.text("ZNAME2"))};
        std::optional<std::string> problem;
        uint64_t checked = 0;
        cards.walk(offset, checked, [&](std::string_view card) {
            problem = cardProblem(card, kind, names);
            return !problem;
        });
        if (problem) {
            return where + *problem;
        }
        // The library sizes an image extension whose XTENSION is not IMAGE (or
        // IUEIMAGE) as written, a blank at its start included, by a flag it
        // keeps from the HDU before: after a tile-compressed image it takes
        // that image's size for this one's.
        const std::string_view written = stringContent(header.text("XTENSION"));
        if (kind == HduKind::image && previous == HduKind::compressedImage && written != "IMAGE" &&
            written != "IUEIMAGE") {
            return where + "an image extension of XTENSION '" + std::string(written) +
                   "' after a tile-compressed image, whose size the library would take for it";
        }
        previous = kind;
        HeaderRules rules(header, kind, maxTilePixels);
        int64_t dataBytes = 0;
        if (!rules.check(dataBytes)) {
            return where + rules.reason();
        }
        // The library would allocate for data that is not there before it
        // found it missing (its in-memory reading even reads past the end).
        const uint64_t left = fileSize > position ? fileSize - position : 0;
        if (static_cast<uint64_t>(dataBytes) > left) {
            return where + "the file is truncated: its data needs " + std::to_string(dataBytes) +
                   " bytes, " + std::to_string(left) + " follow";
        }
        if (kind == HduKind::compressedImage) {
            if (const auto tiles = tileProblem(header, read, position, fileSize, rules.heapStart(),
                                               rules.heapEnd())) {
                return where + *tiles;
            }
        }
        // The library ends a binary table's data after THEAP + PCOUNT bytes, past
        // the standard's end when a gap comes before the heap, and looks for the
        // next HDU there.
        HduExtent extent{offset, header.cardCount(), position, static_cast<uint64_t>(dataBytes),
                         kind};
        if (kind == HduKind::binaryTable || kind == HduKind::compressedImage) {
            extent.heapStart = static_cast<uint64_t>(rules.heapStart());
            extent.heapEnd = static_cast<uint64_t>(rules.heapEnd());
            extent.dataBytes = static_cast<uint64_t>(rules.libraryBytes());
        }
        if (visit) {
            visit(extent);
        }
        offset = position + wholeBlocks(extent.dataBytes);
    }
    return std::nullopt;
}

std::optional<std::string> structuralProblem(const ByteReader& read, uint64_t fileSize,
                                             int64_t maxTilePixels) {
    return splitFile(read, fileSize, maxTilePixels, {});
}

ByteReader memoryReader(std::string_view bytes) {
    return [bytes](uint64_t offset, char* out, size_t size) {
        if (offset > bytes.size() || size > bytes.size() - offset) {
            return false;
        }
        bytes.copy(out, size, offset);
        return true;
    };
}

}  // namespace fits
