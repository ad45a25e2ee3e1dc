// fits_split's listings against CFITSIO itself: the files the library reads
// otherwise than the check are found, with what differs; the files it reads as
// the check are not; and the blank cards before END are left out of a header as
// the library leaves them out.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "image/FITSImage.h"
#include "image/FITSStructure.h"
#include "tests/fuzz/support/FitsCardReading.h"
#include "tests/fuzz/support/FitsSplitListing.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

constexpr size_t kCard = 80;
constexpr size_t kBlock = 2880;

std::string seed(const std::string& name) {
    std::ifstream in(sourceDirectory() / "tests/fuzz/seeds/fits_split" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string padded(std::string card) {
    card.resize(kCard, ' ');
    return card;
}

// "NAME    = value": strings from column 11, other values ending in column 30.
std::string card(const std::string& name, const std::string& value) {
    std::string text = name;
    text.resize(8, ' ');
    text += "= ";
    if (value.front() != '\'') {
        text.append(20 - value.size(), ' ');
    }
    return padded(text + value);
}

// Where the header of HDU `hdu` (0 is the primary) begins and its END card is.
std::pair<size_t, size_t> header(const std::string& bytes, size_t hdu) {
    size_t found = 0;
    for (size_t block = 0; block < bytes.size(); block += kBlock) {
        if (bytes.compare(block, 8, block == 0 ? "SIMPLE  " : "XTENSION") != 0) {
            continue;
        }
        size_t end = block;
        while (bytes.compare(end, 8, "END     ") != 0) {
            end += kCard;
        }
        if (found++ == hdu) {
            return {block, end};
        }
        block = end / kBlock * kBlock;
    }
    ADD_FAILURE() << "no HDU " << hdu;
    return {0, 0};
}

void setValue(std::string& bytes, size_t hdu, const std::string& name, const std::string& value) {
    const auto [start, end] = header(bytes, hdu);
    for (size_t at = start; at < end; at += kCard) {
        if (bytes.compare(at, 8, padded(name).substr(0, 8)) == 0) {
            bytes.replace(at, kCard, card(name, value));
            return;
        }
    }
    ADD_FAILURE() << "no " << name << " in HDU " << hdu;
}

// Puts the card just before END, in the room the header's last block has.
void addCard(std::string& bytes, size_t hdu, const std::string& text) {
    const auto [start, end] = header(bytes, hdu);
    ASSERT_NE((end + kCard) % kBlock, 0U) << "no room after END";
    bytes.replace(end + kCard, kCard, bytes.substr(end, kCard));
    bytes.replace(end, kCard, padded(text));
}

// The check's reason for refusing the bytes, or nothing when it passes them.
std::optional<std::string> refusal(const std::string& bytes) {
    return fits::structuralProblem(fits::memoryReader(bytes), bytes.size(),
                                   FITSImage::kMaxPixelsPerPlane);
}

// A change to the check's split of a file: what a check that read the file
// otherwise than the library would have listed.
using Tamper = std::function<void(fuzz::CheckedSplit&)>;

struct Oracle {
    TemporaryDirectory folder;

    // How the library's reading of the bytes differs from the check's split,
    // changed by `tamper` when one is given; the check must pass the bytes.
    std::optional<fuzz::Difference> difference(const std::string& bytes,
                                               const Tamper& tamper = {}) {
        auto checked = fuzz::checkedSplit(bytes);
        EXPECT_TRUE(checked) << "the check refuses the file: " << refusal(bytes).value_or("");
        if (!checked) {
            return fuzz::Difference{"refused", "refused"};
        }
        if (tamper) {
            tamper(*checked);
        }
        const auto path = folder / "file.fits";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return fuzz::compareListings(
            *checked, fuzz::libraryListing(fuzz::libraryRequest(path.string(), checked->listings)));
    }
};

// The numbers of an HDU line ("HDU n: type t, compressed c, header at h, data
// at d, next HDU at e") in order: type, compressed, header, data, next.
enum Field { type, compressed, headerStart, dataStart, dataEnd };

// The HDU's listing with one number of its first line replaced.
Tamper withField(size_t hdu, Field field, const std::function<long long(long long)>& change) {
    return [=](fuzz::CheckedSplit& split) {
        std::string& listing = split.listings.at(hdu - 1);
        size_t at = listing.find(':');
        for (int skipped = 0; skipped < field; ++skipped) {
            at = listing.find(',', at + 1);
        }
        const size_t start = listing.find_first_of("0123456789", at);
        const size_t end = listing.find_first_not_of("0123456789", start);
        const long long value = std::stoll(listing.substr(start, end - start));
        listing.replace(start, end - start, std::to_string(change(value)));
    };
}

// The HDU's listing with its first line that begins with `from` replaced by `to`.
Tamper withLine(size_t hdu, const std::string& from, const std::string& to) {
    return [=](fuzz::CheckedSplit& split) {
        std::string& listing = split.listings.at(hdu - 1);
        const size_t at = listing.find("\n" + from);
        ASSERT_NE(at, std::string::npos) << "no line " << from << " in\n" << listing;
        const size_t end = listing.find('\n', at + 1);
        listing.replace(at + 1, end - at - 1, to);
    };
}

// The HDU's listing with `from` replaced by `to` in its first line that begins
// with `line`.
Tamper withinLine(size_t hdu, const std::string& line, const std::string& from,
                  const std::string& to) {
    return [=](fuzz::CheckedSplit& split) {
        std::string& listing = split.listings.at(hdu - 1);
        const size_t at = listing.find("\n" + line);
        ASSERT_NE(at, std::string::npos) << "no line " << line << " in\n" << listing;
        const size_t found = listing.find(from, at);
        ASSERT_LT(found, listing.find('\n', at + 1)) << "no " << from << " in line " << line;
        listing.replace(found, from.size(), to);
    };
}

// The HDU's kind as the check gives it, for the reason.
Tamper withKind(size_t hdu, fits::HduKind kind) {
    return [=](fuzz::CheckedSplit& split) { split.kinds.at(hdu - 1) = kind; };
}

Tamper both(const Tamper& first, const Tamper& second) {
    return [=](fuzz::CheckedSplit& split) {
        first(split);
        second(split);
    };
}

// The files the library read otherwise than the check before the check read
// them as the library does, or refused them. The check now refuses each (or,
// blanks at the start of the name in XTENSION, reads it as the library), so none
// of them reaches the comparison: FindsEachKindOfDifference holds the
// comparison itself to each way they made the two differ.
TEST(FitsSplitOracle, TheCheckRefusesTheFilesTheLibraryReadOtherwise) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string reason;
    };
    std::vector<Case> cases;
    {
        std::string bytes = seed("several-hdus.fits");
        setValue(bytes, 2, "NAXIS1", "0");
        addCard(bytes, 2, card("GROUPS", "T"));
        cases.push_back({"random groups in an IMAGE extension", bytes,
                         "header of HDU 2: random groups (NAXIS1 0 and GROUPS T) outside the "
                         "primary HDU are not read"});
    }
    {
        std::string bytes = seed("rice16.fits");
        setValue(bytes, 1, "XTENSION", "' BINTABLE'");
        setValue(bytes, 1, "PCOUNT", "0");
        cases.push_back({"a blank inside the quotes of a compressed image's XTENSION", bytes,
                         "header of HDU 1: tile 1 lies outside the heap"});
    }
    {
        std::string bytes = seed("gzip-float.fits");
        addCard(bytes, 1, card("ZQUANTIZ", "'NONE'"));
        cases.push_back({"a second ZQUANTIZ with another value", bytes,
                         "header of HDU 1: two different values of ZQUANTIZ: card 23 (ZQUANTIZ= "
                         "'SUBTRACTIVE_DITHER_1' / Pixel Quantization Algorithm) and card 28 "
                         "(ZQUANTIZ= 'NONE')"});
    }
    {
        std::string bytes = seed("binary-table.fits");
        addCard(bytes, 1, card("THEAP", "8640"));
        cases.push_back({"a THEAP past the data's end", bytes,
                         "header of HDU 1: THEAP 8640 begins past the data's end (108 bytes of "
                         "rows and PCOUNT)"});
    }
    {
        std::string bytes = seed("display-table.fits");
        addCard(bytes, 1, card("TDISP1", "'ES12.4'"));
        cases.push_back({"a second TDISP1 with another value", bytes,
                         "header of HDU 1: two different values of TDISP1: card 13 (TDISP1  = "
                         "'I6      '           / display format of field 1) and card 17 (TDISP1 "
                         " = 'ES12.4')"});
    }
    {
        std::string bytes = seed("display-table.fits");
        setValue(bytes, 1, "TSCAL2", "2.5d0");
        cases.push_back({"a real the library does not read (a lower-case exponent letter)", bytes,
                         "header of HDU 1: a malformed card of TSCAL2: 2.5d0 is no number"});
    }
    {
        // After a tile-compressed image, the library takes the size of an
        // extension it does not know for an image from that image.
        std::string bytes = seed("rice16.fits");
        std::string header = card("XTENSION", "' IMAGE'") + card("BITPIX", "8") +
                             card("NAXIS", "0") + card("PCOUNT", "0") + card("GCOUNT", "1") +
                             padded("END");
        header.resize(kBlock, ' ');
        cases.push_back({"' IMAGE' after a compressed image", bytes + header,
                         "header of HDU 2: an image extension of XTENSION ' IMAGE' after a "
                         "tile-compressed image, whose size the library would take for it"});
        std::string plain = header;
        plain.replace(0, kCard, card("XTENSION", "'IMAGE'"));
        cases.push_back({"'IMAGE' after a compressed image", bytes + plain, "passed"});
    }
    for (const Case& test : cases) {
        EXPECT_EQ(refusal(test.bytes).value_or("passed"), test.reason) << test.what;
    }
}

// The comparison finds each way in which the library's reading of a file and
// the check's split can differ. Each split here is the check's split of a file
// the library reads as the check, changed the way a check that read the file
// otherwise would have split it (an IMAGE extension taken for random groups
// given no data, a blank inside XTENSION kept, a heap placed after the rows, a
// second card with another value, a number the library cannot read, a column
// keyword or THEAP under a name the library reads as that keyword); the
// library's side is CFITSIO reading the file itself.
TEST(FitsSplitOracle, FindsEachKindOfDifference) {
    std::string tableName = seed("ascii-table.fits");
    setValue(tableName, 1, "XTENSION", "'  TABLE'");
    std::string compressedName = seed("rice16.fits");
    setValue(compressedName, 1, "XTENSION", "' BINTABLE'");
    const auto plus = [](long long by) { return [by](long long value) { return value + by; }; };
    struct Case {
        const char* what;
        std::string bytes;
        Tamper tamper;
        const char* reason;
    };
    const Case cases[] = {
        {"an ASCII table under '  TABLE' taken for an image", tableName,
         both(withField(2, type, [](long long) { return IMAGE_HDU; }),
              withKind(2, fits::HduKind::image)),
         "HDU 2 (image extension to the check) differs in its type"},
        {"a compressed image under ' BINTABLE' taken for an image", compressedName,
         both(withField(2, compressed, [](long long) { return 0; }),
              withKind(2, fits::HduKind::image)),
         "HDU 2 (image extension to the check) differs in whether it is compressed"},
        {"a header placed a block later", seed("several-hdus.fits"),
         withField(3, headerStart, plus(2880)),
         "HDU 3 (image extension to the check) differs in its header start"},
        {"data placed a block later", seed("several-hdus.fits"),
         withField(3, dataStart, plus(2880)),
         "HDU 3 (image extension to the check) differs in its data start"},
        {"groups given no data", seed("several-hdus.fits"), withField(3, dataEnd, plus(-2880)),
         "HDU 3 (image extension to the check) differs in its data end"},
        {"a heap placed after the rows", seed("rice16.fits"), withField(2, dataEnd, plus(2880)),
         "HDU 2 (compressed image to the check) differs in its data end"},
        {"a card the library does not list", seed("display-table.fits"),
         withLine(2, "| TDISP1", "| TDISP1  = 'ES12.4'"),
         "HDU 2 (binary table to the check) differs in its cards"},
        {"a second ZQUANTIZ with another value", seed("gzip-float.fits"),
         withLine(2, "= string ZQUANTIZ", "= string ZQUANTIZ 'SUBTRACTIVE_DITHER_1' | 'NONE'"),
         "HDU 2 (compressed image to the check) differs in the value of ZQUANTIZ"},
        {"a second TDISP1 with another value", seed("display-table.fits"),
         withLine(2, "= string TDISP1", "= string TDISP1 'I6' | 'ES12.4'"),
         "HDU 2 (binary table to the check) differs in the value of TDISP1"},
        {"a scale the library reads otherwise", seed("display-table.fits"),
         withLine(2, "= real TSCAL2", "= real TSCAL2 2.5"),
         "HDU 2 (binary table to the check) differs in the value of TSCAL2"},
        {"a second TFORM1 under a name the library reads as TFORM1", seed("display-table.fits"),
         withLine(2, "# column 1",
                  "# column 1: name 'ID', format 'E', scale 1, zero 0, null "
                  "1234554321"),
         "HDU 2 (binary table to the check) differs in its column 1"},
        {"an ASCII table's column null value read otherwise", seed("ascii-table.fits"),
         withLine(2, "# column 3",
                  "# column 3: name 'NAME', format 'A8', scale 1, zero 0, null "
                  "'x', start 19"),
         "HDU 2 (ASCII table to the check) differs in its column 3"},
        {"a column placed after one that a check without upper case took for no bytes",
         seed("gzip-float.fits"), withinLine(2, "# column 2", "at 8,", "at 4,"),
         "HDU 2 (compressed image to the check) differs in its column 2"},
        {"a column given the width of another type", seed("gzip-float.fits"),
         withinLine(2, "# column 1", "width 8", "width 4"),
         "HDU 2 (compressed image to the check) differs in its column 1"},
        {"a tile's array taken for outside the heap", seed("rice16.fits"),
         withinLine(2, "# arrays", "none", "column 1 row 1"),
         "HDU 2 (compressed image to the check) differs in where its arrays lie"},
        {"a THEAP under a name the library reads as THEAP", seed("rice16.fits"),
         withLine(2, "# heap", "# heap at 0"),
         "HDU 2 (compressed image to the check) differs in its heap start"},
        {"an HDU the check did not find", seed("several-hdus.fits"),
         [](fuzz::CheckedSplit& split) {
             split.listings.pop_back();
             split.kinds.pop_back();
         },
         "it finds more HDUs"},
        {"an HDU the library does not find", seed("gray16.fits"),
         [](fuzz::CheckedSplit& split) {
             split.listings.push_back(
                 "HDU 2: type 0, compressed 0, header at 5760, data at 8640, next HDU at 8640\n");
             split.kinds.push_back(fits::HduKind::image);
         },
         "it finds fewer HDUs"},
    };
    Oracle oracle;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const auto agreed = oracle.difference(test.bytes);
        EXPECT_FALSE(agreed) << "the library reads the file otherwise unchanged: "
                             << agreed->reason;
        const auto difference = oracle.difference(test.bytes, test.tamper);
        EXPECT_EQ(difference ? difference->reason : "no difference", test.reason);
    }
}

TEST(FitsSplitOracle, FindsNothingWhereTheLibraryReadsAsTheCheck) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(sourceDirectory() / "tests/fuzz/seeds/fits_split")) {
        files.push_back({entry.path().filename().string(), seed(entry.path().filename())});
    }
    // Cards just before END that the library leaves out of a table's header
    // (and, the first, of an image's), or counts in an image's.
    for (const char* text : {"", " END", "=", " A      = / ", "HIERARCH ="}) {
        std::string table = seed("binary-table.fits");
        addCard(table, 1, text);
        files.push_back({"a table with \"" + std::string(text) + "\" before END", table});
        std::string image = seed("gray16.fits");
        addCard(image, 0, text);
        files.push_back({"an image with \"" + std::string(text) + "\" before END", image});
    }
    std::string blanks = seed("ascii-table.fits");
    setValue(blanks, 1, "XTENSION", "'  TABLE'");
    files.push_back({"blanks inside the quotes of XTENSION = TABLE", blanks});
    std::string twice = seed("display-table.fits");
    addCard(twice, 1, card("TDISP1", "'I6'"));
    files.push_back({"a second TDISP1 with the same value", twice});

    Oracle oracle;
    for (const auto& [what, bytes] : files) {
        const auto difference = oracle.difference(bytes);
        EXPECT_FALSE(difference) << what << ": " << difference->reason;
    }
}

// The library's count of a header's cards with the card just before END.
int libraryCount(const std::filesystem::path& path, int hdu) {
    int status = 0;
    fitsfile* file = nullptr;
    int cards = 0;
    int type = 0;
    fits_open_diskfile(&file, path.c_str(), READONLY, &status);
    fits_movabs_hdu(file, hdu + 1, &type, &status);
    fits_get_hdrspace(file, &cards, nullptr, &status);
    fits_close_file(file, &status);
    EXPECT_EQ(status, 0) << fuzz::listed(path.string());
    return cards;
}

TEST(LibraryBlank, LeavesOutOfAHeaderTheCardsTheLibraryLeavesOut) {
    using namespace std::string_literals;
    const std::string texts[] = {
        "",
        " END",
        " X",
        "=",
        "= 1",
        "        x",
        " A      =",
        " A      = /",
        " A      = / x",
        " A      = //",
        " A      =/",
        " A      = '' ",
        "HIERARCH =",
        "HIERARCH = /",
        "HIERARCH X =",
        "COMMENT",
        "X",
        "A       =  1",
        "       =",
        // Blanks cut short by a NUL: the library strips the blanks at the end
        // of the 80 bytes first, then ends the text at the NUL.
        std::string(53, ' ') + "\0\0\2"s,
        " A" + std::string(30, ' ') + "\0x"s,
        " A      = //" + std::string(20, ' ') + "\0x"s,
        "        x" + std::string(20, ' ') + "\0x"s,
    };
    TemporaryDirectory folder;
    for (const bool table : {false, true}) {
        const std::string original = seed(table ? "binary-table.fits" : "gray16.fits");
        const int hdu = table ? 1 : 0;
        const auto [start, end] = header(original, static_cast<size_t>(hdu));
        const int before = static_cast<int>((end - start) / kCard);
        for (const std::string& text : texts) {
            std::string bytes = original;
            addCard(bytes, static_cast<size_t>(hdu), text);
            const auto path = folder / "file.fits";
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            const bool blank = fuzz::libraryBlank(padded(text), table);
            EXPECT_EQ(libraryCount(path, hdu), before + (blank ? 0 : 1))
                << (table ? "table" : "image") << ": \"" << fuzz::listed(text) << "\"";
        }
    }
}

}  // namespace
