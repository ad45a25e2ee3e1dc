// The header check's split of a file against CFITSIO's own. For every input the
// check passes, each HDU the library reads must be the check's, at the same
// offsets and of the same type, with the same cards in its header, and the
// library must find no HDU the check did not split (fits::splitFile). The
// library may refuse an HDU with an error, after which it reads nothing more.
// The library runs in a child process (fuzz::ServingChild): a crash inside it on
// a file the check passed shows as a difference, like any other, instead of as
// a crash of the fuzzer itself. A difference stops the run with both listings.
//
// A custom mutator works on whole 80-byte cards (a card begun with a keyword,
// an END form, HIERARCH or CONTINUE; a card copied, inserted or removed) besides
// libFuzzer's byte-wise mutations, so that inputs stay made of header blocks.
#include <fitsio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "image/FITSFile.h"
#include "image/FITSImage.h"
#include "image/FITSStructure.h"
#include "tests/fuzz/support/FuzzInput.h"
#include "tests/fuzz/support/ServingChild.h"

extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t* data, size_t size,
                                                         size_t maxSize);

namespace {

constexpr size_t kCard = 80;

// A card's 80 bytes as CFITSIO hands them out: the blanks at its end dropped,
// then cut at its first NUL.
std::string_view handedOut(std::string_view card) {
    const size_t last = card.find_last_not_of(' ');
    card = last == std::string_view::npos ? std::string_view() : card.substr(0, last + 1);
    return card.substr(0, card.find('\0'));
}

// A card's text in a listing: bytes outside printable ASCII (and the backslash)
// as \xHH.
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

std::string hduLine(int number, int type, long long header, long long data, long long next) {
    return "HDU " + std::to_string(number) + ": type " + std::to_string(type) + ", header at " +
           std::to_string(header) + ", data at " + std::to_string(data) + ", next HDU at " +
           std::to_string(next) + "\n";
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

// One listing per HDU: a line of its type and offsets, then a line "| text" per
// card.
using Listings = std::vector<std::string>;

// The HDUs and cards of the check's split, as the library would list them: the
// blank cards just before END are not among a header's cards there. Nothing when
// the check refuses the file.
std::optional<Listings> checkedListings(std::string_view bytes) {
    Listings listings;
    const auto problem = fits::splitFile(
        [bytes](uint64_t offset, char* out, size_t size) {
            if (offset > bytes.size() || size > bytes.size() - offset) {
                return false;
            }
            bytes.copy(out, size, offset);
            return true;
        },
        bytes.size(), FITSImage::kMaxPixelsPerPlane,
        [&](const fits::HduExtent& hdu) {
            const uint64_t next = hdu.dataStart + (hdu.dataBytes + fits::kBlockBytes - 1) /
                                                      fits::kBlockBytes * fits::kBlockBytes;
            std::string listing =
                hduLine(static_cast<int>(listings.size()) + 1, libraryType(hdu.kind),
                        static_cast<long long>(hdu.headerStart),
                        static_cast<long long>(hdu.dataStart), static_cast<long long>(next));
            std::vector<std::string> cards;
            for (uint64_t index = 0; index < hdu.cardCount; ++index) {
                cards.push_back(
                    listed(handedOut(bytes.substr(hdu.headerStart + index * kCard, kCard))));
            }
            while (!cards.empty() && cards.back().empty()) {
                cards.pop_back();
            }
            for (const auto& card : cards) {
                listing += "| " + card + "\n";
            }
            listings.push_back(std::move(listing));
        });
    if (problem) {
        return std::nullopt;
    }
    return listings;
}

// What the library lists of the file, opened as the image reader opens it: the
// listing of each HDU it reads, then how it ends, "ends" when it finds no HDU
// after them, "refuses: <status>" when it cannot read the next one (or the
// first), "fails: <status>" when it cannot list one that it has read.
std::string libraryListing(const std::string& path) {
    std::string failure;
    const fits::ReadableFile file = fits::openForReading(path, failure);
    if (!file) {
        return "refuses: " + failure + "\n";
    }
    int status = 0;
    int count = 0;
    if (fits_get_num_hdus(file.get(), &count, &status) != 0) {
        return "fails: cannot count the HDUs: " + fits::statusText(status) + "\n";
    }
    std::string listing;
    for (int number = 1; number <= count; ++number) {
        int type = 0;
        LONGLONG header = 0;
        LONGLONG data = 0;
        LONGLONG next = 0;
        int cards = 0;
        int space = 0;
        if (fits_movabs_hdu(file.get(), number, &type, &status) != 0 ||
            fits_get_hduaddrll(file.get(), &header, &data, &next, &status) != 0 ||
            fits_get_hdrspace(file.get(), &cards, &space, &status) != 0) {
            return listing + "fails: HDU " + std::to_string(number) + ": " +
                   fits::statusText(status) + "\n";
        }
        listing += hduLine(number, type, header, data, next);
        for (int index = 1; index <= cards; ++index) {
            char card[FLEN_CARD] = {};
            if (fits_read_record(file.get(), index, card, &status) != 0) {
                return listing + "fails: card " + std::to_string(index) + ": " +
                       fits::statusText(status) + "\n";
            }
            listing += "| " + listed(card) + "\n";
        }
    }
    int type = 0;
    if (fits_movabs_hdu(file.get(), count + 1, &type, &status) == END_OF_FILE) {
        return listing + "ends\n";
    }
    return listing + "refuses: " + fits::statusText(status) + "\n";
}

// The library's listing cut into the listings of its HDUs and the line that ends
// it.
std::pair<Listings, std::string> libraryHdus(const std::string& text) {
    Listings listings;
    std::string end;
    for (size_t start = 0; start < text.size();) {
        const size_t stop = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, stop + 1 - start);
        start = stop + 1;
        if (line.starts_with("HDU ")) {
            listings.push_back(line);
        } else if (line.starts_with("| ") && !listings.empty()) {
            listings.back() += line;
        } else {
            end += line;
        }
    }
    return {listings, end};
}

[[noreturn]] void differs(const Listings& checked, const std::string& library, const char* why) {
    std::string split;
    for (const auto& listing : checked) {
        split += listing;
    }
    std::fprintf(stderr,
                 "The library reads a file the check passed otherwise: %s.\n"
                 "== the check's split:\n%s== the library's:\n%s",
                 why, split.c_str(), library.c_str());
    std::abort();
}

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
    "TNULL1  = ",
    "TBCOL1  = ",
    "BAYOFFX = ",
};

// Values written from column 11 on.
const std::string_view kValues[] = {
    "0",          "1",          "2", "-1", "2880", "T",          "F",
    "'IMAGE   '", "'BINTABLE'", "(", "'",  "1E39", "9999999999",
};

// The card of an input at which a card-wise mutation applies: one that looks
// like a header card (it begins with a capital or a blank), when such
// a card is found in a few tries.
size_t pickCard(const uint8_t* data, size_t cards, std::minstd_rand& random) {
    size_t card = random() % cards;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const uint8_t first = data[card * kCard];
        if ((first >= 'A' && first <= 'Z') || first == ' ') {
            break;
        }
        card = random() % cards;
    }
    return card;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Gzip-compressed files are split after they are inflated, like any other.
    if (bytes.starts_with("\x1f\x8b")) {
        return 0;
    }
    const auto checked = checkedListings(bytes);
    if (!checked) {
        return 0;
    }
    static fuzz::ServingChild library(libraryListing);
    const auto answer = library.ask(fuzz::inputFile(data, size, "split.fits").string());
    if (!answer.fault.empty()) {
        differs(*checked, answer.fault + "\n", "it fails inside the library");
    }
    // The library may refuse an HDU the check passed (a table without one of
    // its TFORMn cards, say): it then reads nothing of it, nor of what follows.
    // Every HDU that it does read must be the check's, with the same cards.
    const auto [hdus, end] = libraryHdus(answer.text);
    if (hdus.size() > checked->size()) {
        differs(*checked, answer.text, "it finds more HDUs");
    }
    for (size_t index = 0; index < hdus.size(); ++index) {
        if (hdus[index] != (*checked)[index]) {
            differs(*checked, answer.text, "an HDU differs");
        }
    }
    if (!end.starts_with(hdus.size() < checked->size() ? "refuses: " : "")) {
        differs(*checked, answer.text, "it finds fewer HDUs");
    }
    if (end.starts_with("fails: ")) {
        differs(*checked, answer.text, "it cannot list an HDU it has read");
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    std::minstd_rand random(seed);
    const size_t cards = size / kCard;
    const unsigned choice = random() % 8;
    if (cards == 0 || choice >= 5 || !LLVMFuzzerMutate) {
        return LLVMFuzzerMutate ? LLVMFuzzerMutate(data, size, maxSize) : size;
    }
    uint8_t* card = data + pickCard(data, cards, random) * kCard;
    switch (choice) {
        case 0: {  // a card begun with another text, or made of it
            const std::string_view start = kCardStarts[random() % std::size(kCardStarts)];
            std::copy(start.begin(), start.end(), card);
            if (random() % 2 == 0) {
                std::fill(card + start.size(), card + kCard, ' ');
            }
            break;
        }
        case 1: {  // another value
            const std::string_view value = kValues[random() % std::size(kValues)];
            card[8] = '=';
            card[9] = ' ';
            std::fill(card + 10, card + kCard, ' ');
            std::copy(value.begin(), value.end(), card + 30 - std::min<size_t>(value.size(), 20));
            break;
        }
        case 2: {  // a copy of another card
            const uint8_t* other = data + (random() % cards) * kCard;
            std::copy(other, other + kCard, card);
            break;
        }
        case 3: {  // a card inserted: the rest moves on by a card
            if (size + kCard > maxSize) {
                return size;
            }
            std::copy_backward(card, data + size, data + size + kCard);
            std::fill(card, card + kCard, ' ');
            const std::string_view start = kCardStarts[random() % std::size(kCardStarts)];
            std::copy(start.begin(), start.end(), card);
            return size + kCard;
        }
        default: {  // a card removed
            std::copy(card + kCard, data + size, card);
            return size - kCard;
        }
    }
    return size;
}
