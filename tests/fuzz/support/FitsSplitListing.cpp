#include "tests/fuzz/support/FitsSplitListing.h"

#include <fitsio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/FITSCardName.h"
#include "image/FITSColumns.h"
#include "image/FITSFile.h"
#include "image/FITSImage.h"
#include "image/FITSStructure.h"
#include "tests/fuzz/support/FitsCardReading.h"

namespace fuzz {

namespace {

constexpr size_t kCard = 80;

// A listing of several HDUs cut into the listings of its HDUs and the text of
// the lines outside them (the end line).
std::pair<HduListings, std::string> splitListing(const std::string& text);

std::string hduLine(size_t number, int type, bool compressed, long long header, long long data,
                    long long next) {
    return "HDU " + std::to_string(number) + ": type " + std::to_string(type) + ", compressed " +
           (compressed ? "1" : "0") + ", header at " + std::to_string(header) + ", data at " +
           std::to_string(data) + ", next HDU at " + std::to_string(next) + "\n";
}

int libraryType(fits::HduKind kind) {
    switch (kind) {
        case fits::HduKind::asciiTable:
            return ASCII_TBL;
        case fits::HduKind::binaryTable:
            return BINARY_TBL;
        default:
            return IMAGE_HDU;  // a tile-compressed image too
    }
}

const char* kindName(fits::HduKind kind) {
    switch (kind) {
        case fits::HduKind::primaryImage:
            return "primary image";
        case fits::HduKind::image:
            return "image extension";
        case fits::HduKind::asciiTable:
            return "ASCII table";
        case fits::HduKind::binaryTable:
            return "binary table";
        default:
            return "compressed image";
    }
}

// What differs, each run of digits (a keyword's index) as "n".
std::string signatureText(const std::string& what) {
    std::string signature;
    for (size_t index = 0; index < what.size(); ++index) {
        const bool digit = what[index] >= '0' && what[index] <= '9';
        if (!digit) {
            signature += what[index];
        } else if (index == 0 || !(what[index - 1] >= '0' && what[index - 1] <= '9')) {
            signature += 'n';
        }
    }
    return signature;
}

bool tableKind(fits::HduKind kind) {
    return kind == fits::HduKind::asciiTable || kind == fits::HduKind::binaryTable ||
           kind == fits::HduKind::compressedImage;
}

// The value line of a keyword from the cards of it that the check passed.
std::string checkedValueLine(const std::string& keyword,
                             const std::vector<std::string_view>& cards) {
    std::vector<CardValue> values;
    for (const std::string_view card : cards) {
        values.push_back(cardValue(card));
    }
    // Integers among reals read as reals, as the library reads them there.
    const bool numbers = std::all_of(values.begin(), values.end(), [](const CardValue& value) {
        return value.type == "integer" || value.type == "real";
    });
    if (numbers && std::any_of(values.begin(), values.end(),
                               [](const CardValue& value) { return value.type == "real"; })) {
        for (size_t index = 0; index < cards.size(); ++index) {
            values[index] = realValue(cards[index]);
        }
    }
    // A value of another type than the first card's can never be what the
    // library reads in that type.
    const std::string& type = values.front().type;
    std::vector<std::string> texts;
    for (const CardValue& value : values) {
        const std::string text =
            value.type == type ? value.text : "(a " + value.type + ": " + value.text + ")";
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) {
            texts.push_back(text);
        }
    }
    std::string line = "= " + type + " " + keyword + " ";
    for (size_t index = 0; index < texts.size(); ++index) {
        line += (index == 0 ? "" : " | ") + texts[index];
    }
    return line + "\n";
}

// The value lines of the keywords the check interprets, in any kind of HDU, in the order
// in which they first stand.
std::string checkedValueLines(const std::vector<std::string_view>& cards) {
    std::vector<std::pair<std::string, std::vector<std::string_view>>> keywords;
    for (const std::string_view card : cards) {
        const std::string keyword = fits::libraryKeyword(card);
        if (!fits::interpretedKeyword(keyword)) {
            continue;
        }
        const auto found = std::find_if(keywords.begin(), keywords.end(),
                                        [&](const auto& entry) { return entry.first == keyword; });
        if (found == keywords.end()) {
            keywords.push_back({keyword, {card}});
        } else {
            found->second.push_back(card);
        }
    }
    std::string lines;
    for (const auto& [keyword, keywordCards] : keywords) {
        lines += checkedValueLine(keyword, keywordCards);
    }
    return lines;
}

// What the library keeps when a table gives a column no null value: a number
// in a binary table, a first character in an ASCII one.
constexpr long long kNoBinaryNull = 1234554321;
constexpr char kNoAsciiNull = 1;
// The characters of TFORMn and of an ASCII table's TNULLn that the library keeps.
constexpr size_t kFormKept = 9;
constexpr size_t kAsciiNullKept = 17;

// `place` is the column's byte offset and width in the row, in a binary table.
std::string columnLine(size_t column, const std::string& name, const std::string& format,
                       const std::string& scale, const std::string& zero, const std::string& null,
                       const std::string& start, const std::string& place) {
    return "# column " + std::to_string(column) + ": name '" + listed(name) + "', format '" +
           listed(format) + "', scale " + scale + ", zero " + zero + ", null " + null +
           (start.empty() ? "" : ", start " + start) + (place.empty() ? "" : ", " + place) + "\n";
}

std::string placeText(long long offset, long long width) {
    return "at " + integerText(offset) + ", width " + integerText(width);
}

// The line that says whether the arrays of a binary table's P and Q columns lie
// inside its heap as the check split it (up to byte `heapEnd` of the data): the
// first that does not, by column and row, or "none".
std::string arraysLine(long long heapEnd, const std::optional<fits::ArrayOutside>& outside) {
    return "# arrays outside the heap (to byte " + integerText(heapEnd) + "): " +
           (outside
                ? "column " + std::to_string(outside->column) + " row " + integerText(outside->row)
                : std::string("none")) +
           "\n";
}

// The rows of a table whose descriptors either side reads: as many as make
// no more than a few megabytes of descriptors, which any input the fuzzer
// makes stays under.
constexpr long long kMostRowsRead = 1 << 20;

// The column lines of a table as the check reads its cards: for each column
// the text of TTYPEn and of TFORMn (as much of it as the library keeps), TSCALn
// and TZEROn (1 and 0 when absent), TNULLn (in a binary table a number, none
// kept as the library keeps it; in an ASCII table its text or "none") and, in an
// ASCII table, TBCOLn; then, in a binary table, where the heap begins (THEAP,
// else after the rows). Each keyword is taken under the name the library reads
// it by (fits::interpretedName), from its last card.
std::string checkedColumnLines(const std::vector<std::string_view>& cards, fits::HduKind kind,
                               std::string_view bytes, uint64_t dataStart) {
    if (!tableKind(kind)) {
        return {};
    }
    const bool ascii = kind == fits::HduKind::asciiTable;
    std::vector<std::pair<std::string, std::string_view>> named;
    for (const std::string_view card : cards) {
        named.emplace_back(fits::interpretedName(fits::libraryKeyword(card)), card);
    }
    const auto card = [&](const std::string& keyword) -> std::optional<std::string_view> {
        for (auto entry = named.rbegin(); entry != named.rend(); ++entry) {
            if (entry->first == keyword) {
                return entry->second;
            }
        }
        return std::nullopt;
    };
    const auto integer = [&](const std::string& keyword, long long fallback) {
        const auto found = card(keyword);
        const CardValue value = found ? cardValue(*found) : CardValue{};
        return value.type == "integer" ? std::stoll(value.text) : fallback;
    };
    const auto real = [&](const std::string& keyword, double fallback) {
        const auto found = card(keyword);
        return found ? realValue(*found).text : realText(fallback);
    };
    std::string lines;
    const long long fields = std::clamp<long long>(integer("TFIELDS", 0), 0, 999);
    // Where the check lays the columns of a binary table out in its rows.
    std::vector<std::string> forms;
    for (long long column = 1; column <= fields; ++column) {
        const auto format = card("TFORM" + std::to_string(column));
        forms.push_back(format ? stringValue(*format) : "");
    }
    std::vector<fits::ColumnPlace> places;
    const auto layoutProblem = ascii ? std::nullopt : fits::binaryColumnLayout(forms, places);
    for (long long column = 1; column <= fields; ++column) {
        const std::string n = std::to_string(column);
        const auto name = card("TTYPE" + n);
        const auto format = card("TFORM" + n);
        const auto null = card("TNULL" + n);
        std::string nullText;
        if (ascii) {
            nullText =
                null ? "'" + listed(stringValue(*null).substr(0, kAsciiNullKept)) + "'" : "none";
        } else {
            nullText = integerText(integer("TNULL" + n, kNoBinaryNull));
        }
        lines += columnLine(
            static_cast<size_t>(column), name ? stringValue(*name) : "",
            format ? stringValue(*format).substr(0, kFormKept) : "", real("TSCAL" + n, 1),
            real("TZERO" + n, 0), nullText, ascii ? integerText(integer("TBCOL" + n, 0)) : "",
            ascii || layoutProblem ? ""
                                   : placeText(places[static_cast<size_t>(column - 1)].offset,
                                               places[static_cast<size_t>(column - 1)].width));
    }
    if (!ascii) {
        const long long rowBytes = integer("NAXIS1", 0);
        const long long rowCount = integer("NAXIS2", 0);
        const long long rows = rowBytes * rowCount;
        const long long heapStart = integer("THEAP", rows);
        const long long heapEnd = rows + integer("PCOUNT", 0);
        lines += "# heap at " + integerText(heapStart) + "\n";
        if (layoutProblem) {
            lines += "# layout: " + *layoutProblem + "\n";
        } else {
            const fits::TableData table{rowBytes, std::min(rowCount, kMostRowsRead), heapStart,
                                        heapEnd};
            // Descriptors in whole blocks only: how the library reads a last
            // block cut short depends on what it read before.
            const uint64_t wholeBlocks = bytes.size() / fits::kBlockBytes * fits::kBlockBytes;
            lines += arraysLine(heapEnd,
                                fits::firstArrayOutsideHeap(fits::memoryReader(bytes), dataStart,
                                                            wholeBlocks, table, places));
        }
    }
    return lines;
}

// The arrays line of the library's current HDU, a binary table: each array as
// the library's own descriptor places it (fits_read_descriptll, from where
// it keeps the heap), held against the heap's end in the check's arrays line.
std::string libraryArraysLine(fitsfile* file, const std::string& checked) {
    const std::string mark = "# arrays outside the heap (to byte ";
    const size_t at = checked.find(mark);
    if (at == std::string::npos) {
        return {};  // the check could not lay the table out
    }
    const FITSfile& state = *file->Fptr;
    fits::TableData table;
    table.heapStart = state.heapstart;
    table.heapEnd = std::strtoll(checked.c_str() + at + mark.size(), nullptr, 10);
    const long long rows = std::min<long long>(state.numrows, kMostRowsRead);
    std::optional<fits::ArrayOutside> outside;
    for (int column = 1; column <= state.tfield && !outside; ++column) {
        const tcolumn& kept = state.tableptr[column - 1];
        if (kept.tdatatype >= 0 || kept.trepeat <= 0) {
            continue;
        }
        fits::ColumnPlace place;
        place.elementBytes = std::max(-kept.tdatatype / 10, 1);
        const LONGLONG wholeBlocks =
            state.filesize / static_cast<LONGLONG>(fits::kBlockBytes) * fits::kBlockBytes;
        for (long long row = 1; row <= rows; ++row) {
            // Only descriptors in whole blocks, as on the check's side.
            if (state.datastart + (row - 1) * state.rowlength + kept.tbcol +
                    (kept.tform[0] == 'P' || kept.tform[1] == 'P' ? 8 : 16) >
                wholeBlocks) {
                break;
            }
            int status = 0;
            LONGLONG count = 0;
            LONGLONG offset = 0;
            if (fits_read_descriptll(file, column, row, &count, &offset, &status) != 0) {
                fits_clear_errmsg();
                outside = fits::ArrayOutside{column, row, 0, 0};
                break;
            }
            if (!fits::arrayInsideHeap(place, count, offset, table)) {
                outside = fits::ArrayOutside{column, row, count, offset};
                break;
            }
        }
    }
    return arraysLine(table.heapEnd, outside);
}

// The column lines of the library's current HDU, from what it keeps of each
// column and of the heap once it has read a table's header (a tile-compressed
// image's included), as checkedColumnLines writes them.
std::string libraryColumnLines(fitsfile* file, const std::string& checked) {
    const FITSfile& state = *file->Fptr;
    if (state.hdutype != ASCII_TBL && state.hdutype != BINARY_TBL) {
        return {};
    }
    const bool ascii = state.hdutype == ASCII_TBL;
    std::string lines;
    for (int column = 0; column < state.tfield && state.tableptr != nullptr; ++column) {
        const tcolumn& kept = state.tableptr[column];
        // A column reaches up to the next one, the last to the row's end.
        const LONGLONG end =
            column + 1 < state.tfield ? state.tableptr[column + 1].tbcol : state.rowlength;
        const std::string name(kept.ttype, strnlen(kept.ttype, sizeof kept.ttype));
        const std::string format(kept.tform, strnlen(kept.tform, sizeof kept.tform));
        std::string null;
        if (ascii) {
            null = kept.strnull[0] == kNoAsciiNull
                       ? "none"
                       : "'" +
                             listed(std::string(kept.strnull,
                                                strnlen(kept.strnull, sizeof kept.strnull))) +
                             "'";
        } else {
            null = integerText(kept.tnull);
        }
        lines += columnLine(static_cast<size_t>(column + 1), name, format, realText(kept.tscale),
                            realText(kept.tzero), null, ascii ? integerText(kept.tbcol + 1) : "",
                            ascii ? "" : placeText(kept.tbcol, end - kept.tbcol));
    }
    if (!ascii) {
        lines += "# heap at " + integerText(state.heapstart) + "\n";
        lines += libraryArraysLine(file, checked);
    }
    return lines;
}

// The value the library reads for the keyword in the type of a value line.
std::string libraryValue(fitsfile* file, const std::string& type, const std::string& keyword) {
    int status = 0;
    std::string text;
    const char* name = keyword.c_str();
    if (type == "string") {
        char value[FLEN_VALUE] = {};
        fits_read_key(file, TSTRING, name, value, nullptr, &status);
        text = "'" + listed(value) + "'";
    } else if (type == "logical") {
        int value = 0;
        fits_read_key(file, TLOGICAL, name, &value, nullptr, &status);
        text = value != 0 ? "T" : "F";
    } else if (type == "integer") {
        LONGLONG value = 0;
        fits_read_key(file, TLONGLONG, name, &value, nullptr, &status);
        text = integerText(value);
    } else if (type == "real") {
        double value = 0;
        fits_read_key(file, TDOUBLE, name, &value, nullptr, &status);
        text = realText(value);
    } else if (type == "complex") {
        double value[2] = {};
        fits_read_key(file, TDBLCOMPLEX, name, value, nullptr, &status);
        text = "(" + realText(value[0]) + "," + realText(value[1]) + ")";
    } else {
        char value[FLEN_VALUE] = {};
        fits_read_keyword(file, name, value, nullptr, &status);
        text = listed(value);
    }
    if (status != 0) {
        fits_clear_errmsg();
        return "cannot read it: " + fits::statusText(status);
    }
    return text;
}

// The library's listing of its current HDU, the value lines asked for by the
// check's listing of it (none for an HDU the check did not split); false with
// the reason when the library cannot list it.
bool libraryHdu(fitsfile* file, size_t number, const std::string* checked, std::string& listing) {
    int status = 0;
    int type = 0;
    LONGLONG header = 0;
    LONGLONG data = 0;
    LONGLONG next = 0;
    int cards = 0;
    int space = 0;
    fits_get_hdu_type(file, &type, &status);
    const int compressed = fits_is_compressed_image(file, &status);
    if (status != 0 || fits_get_hduaddrll(file, &header, &data, &next, &status) != 0 ||
        fits_get_hdrspace(file, &cards, &space, &status) != 0) {
        listing = "fails: HDU " + std::to_string(number) + ": " + fits::statusText(status) + "\n";
        return false;
    }
    listing = hduLine(number, type, compressed != 0, header, data, next);
    for (int index = 1; index <= cards; ++index) {
        char card[FLEN_CARD] = {};
        if (fits_read_record(file, index, card, &status) != 0) {
            listing +=
                "fails: card " + std::to_string(index) + ": " + fits::statusText(status) + "\n";
            return false;
        }
        listing += "| " + listed(card) + "\n";
    }
    if (checked == nullptr) {
        return true;
    }
    // "= <type> <KEYWORD> ..."
    for (size_t start = 0; start < checked->size();) {
        const size_t end = std::min(checked->find('\n', start), checked->size());
        const std::string_view line(checked->data() + start, end - start);
        start = end + 1;
        if (!line.starts_with("= ")) {
            continue;
        }
        const size_t typeEnd = line.find(' ', 2);
        const size_t keywordEnd = line.find(' ', typeEnd + 1);
        if (typeEnd == std::string_view::npos || keywordEnd == std::string_view::npos) {
            continue;
        }
        const std::string valueType(line.substr(2, typeEnd - 2));
        const std::string keyword(line.substr(typeEnd + 1, keywordEnd - typeEnd - 1));
        listing +=
            "= " + valueType + " " + keyword + " " + libraryValue(file, valueType, keyword) + "\n";
    }
    listing += libraryColumnLines(file, *checked);
    return true;
}

// The fields of an HDU line, in order.
std::vector<std::string> hduFields(const std::string& line) {
    std::vector<std::string> fields;
    for (size_t start = line.find(':'); start != std::string::npos;) {
        const size_t end = line.find(',', start + 1);
        fields.push_back(line.substr(start + 1, end == std::string::npos ? end : end - start - 1));
        start = end;
    }
    return fields;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::pair<HduListings, std::string> splitListing(const std::string& text) {
    HduListings listings;
    std::string end;
    for (size_t start = 0; start < text.size();) {
        const size_t stop = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, stop + 1 - start);
        start = stop + 1;
        if (line.starts_with("HDU ")) {
            listings.push_back(line);
        } else if ((line.starts_with("| ") || line.starts_with("= ") || line.starts_with("# ")) &&
                   !listings.empty()) {
            listings.back() += line;
        } else {
            end += line;
        }
    }
    return {listings, end};
}

// Where two listings of one HDU first differ: "its type", "whether it is
// compressed", "its header start", "its data start", "its data end" (those of
// the first line that differ, joined by ", "), "its cards", "the value of
// <KEYWORD>", "its column <n>" or "its heap start".
std::string firstDifference(const std::string& checked, const std::string& library) {
    const auto ours = lines(checked);
    const auto theirs = lines(library);
    if (!ours.empty() && !theirs.empty() && ours.front() != theirs.front()) {
        static const char* const names[] = {"its type", "whether it is compressed",
                                            "its header start", "its data start", "its data end"};
        const auto a = hduFields(ours.front());
        const auto b = hduFields(theirs.front());
        std::string what;
        for (size_t index = 0; index < std::min({a.size(), b.size(), std::size(names)}); ++index) {
            if (a[index] != b[index]) {
                what += (what.empty() ? "" : ", ") + std::string(names[index]);
            }
        }
        return what.empty() ? "its first line" : what;
    }
    for (size_t index = 1; index < std::max(ours.size(), theirs.size()); ++index) {
        const std::string a = index < ours.size() ? ours[index] : "";
        const std::string b = index < theirs.size() ? theirs[index] : "";
        if (a == b) {
            continue;
        }
        if (a.starts_with("= ") && b.starts_with("= ")) {
            const size_t typeEnd = a.find(' ', 2);
            const size_t keywordEnd = a.find(' ', typeEnd + 1);
            return "the value of " + a.substr(typeEnd + 1, keywordEnd - typeEnd - 1);
        }
        if (a.starts_with("# column ") && b.starts_with("# column ")) {
            return "its column " + a.substr(9, a.find(':') - 9);
        }
        if (a.starts_with("# heap") && b.starts_with("# heap")) {
            return "its heap start";
        }
        if (a.starts_with("# arrays") && b.starts_with("# arrays")) {
            return "where its arrays lie";
        }
        return "its cards";
    }
    return "nothing";
}

}  // namespace

std::optional<CheckedSplit> checkedSplit(std::string_view bytes) {
    CheckedSplit split;
    const auto problem = fits::splitFile(
        fits::memoryReader(bytes), bytes.size(), FITSImage::kMaxPixelsPerPlane,
        [&](const fits::HduExtent& hdu) {
            const uint64_t next = hdu.dataEnd();
            std::string listing = hduLine(
                split.listings.size() + 1, libraryType(hdu.kind),
                hdu.kind == fits::HduKind::compressedImage, static_cast<long long>(hdu.headerStart),
                static_cast<long long>(hdu.dataStart), static_cast<long long>(next));
            std::vector<std::string_view> cards;
            for (uint64_t index = 0; index < hdu.cardCount; ++index) {
                cards.push_back(bytes.substr(hdu.headerStart + index * kCard, kCard));
            }
            size_t counted = cards.size();
            while (counted > 0 && libraryBlank(cards[counted - 1], tableKind(hdu.kind))) {
                --counted;
            }
            for (size_t index = 0; index < counted; ++index) {
                listing += "| " + listed(handedOut(cards[index])) + "\n";
            }
            listing += checkedValueLines(cards);
            listing += checkedColumnLines(cards, hdu.kind, bytes, hdu.dataStart);
            split.listings.push_back(std::move(listing));
            split.kinds.push_back(hdu.kind);
        });
    if (problem) {
        return std::nullopt;
    }
    return split;
}

std::string libraryRequest(const std::string& path, const HduListings& checked) {
    std::string request = path + "\n";
    for (const std::string& listing : checked) {
        request += listing;
    }
    return request;
}

std::string libraryListing(const std::string& request) {
    const size_t pathEnd = std::min(request.find('\n'), request.size());
    const auto checked = splitListing(request.substr(std::min(pathEnd + 1, request.size()))).first;
    std::string failure;
    const fits::ReadableFile file = fits::openForReading(request.substr(0, pathEnd), failure);
    if (!file) {
        return "refuses: " + failure + "\n";
    }
    std::string listing;
    for (size_t number = 1;; ++number) {
        int status = 0;
        int type = 0;
        if (number > 1 && fits_movrel_hdu(file.get(), 1, &type, &status) != 0) {
            fits_clear_errmsg();
            return listing + (status == END_OF_FILE
                                  ? "ends\n"
                                  : "refuses: " + fits::statusText(status) + "\n");
        }
        const std::string* check = number <= checked.size() ? &checked[number - 1] : nullptr;
        std::string hdu;
        const bool listed = libraryHdu(file.get(), number, check, hdu);
        listing += hdu;
        if (!listed) {
            return listing;
        }
        // Never past an HDU that the library reads otherwise than the check.
        if (check == nullptr || hdu != *check) {
            return listing + "stops\n";
        }
    }
}

std::optional<Difference> compareListings(const CheckedSplit& checked, const std::string& library) {
    const auto [hdus, end] = splitListing(library);
    for (size_t index = 0; index < hdus.size() && index < checked.listings.size(); ++index) {
        if (hdus[index] != checked.listings[index]) {
            const std::string what = firstDifference(checked.listings[index], hdus[index]);
            const char* kind = kindName(checked.kinds[index]);
            return Difference{signatureText(what) + " (" + kind + ")",
                              "HDU " + std::to_string(index + 1) + " (" + kind +
                                  " to the check) differs in " + what};
        }
    }
    if (hdus.size() > checked.listings.size()) {
        return Difference{"it finds more HDUs", "it finds more HDUs"};
    }
    if (hdus.size() < checked.listings.size() && !end.starts_with("refuses: ")) {
        return Difference{"it finds fewer HDUs", "it finds fewer HDUs"};
    }
    if (end.starts_with("fails: ")) {
        return Difference{"it cannot list an HDU it has read",
                          "it cannot list an HDU it has read: " + end};
    }
    return std::nullopt;
}

}  // namespace fuzz
