// fits_split's listings against CFITSIO itself: the files the library reads
// otherwise than the check are found, with what differs; the files it reads as
// the check are not; and the blank cards before END are left out of a header as
// the library leaves them out.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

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

struct Oracle {
    TemporaryDirectory folder;

    // How the library's reading of the bytes differs from the check's split; the
    // check must pass them.
    std::optional<fuzz::Difference> difference(const std::string& bytes) {
        const auto checked = fuzz::checkedSplit(bytes);
        EXPECT_TRUE(checked) << "the check refuses the file";
        if (!checked) {
            return fuzz::Difference{"refused", "refused"};
        }
        const auto path = folder / "file.fits";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return fuzz::compareListings(
            *checked, fuzz::libraryListing(fuzz::libraryRequest(path.string(), checked->listings)));
    }
};

TEST(FitsSplitOracle, FindsEachFileTheLibraryReadsOtherwise) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    std::vector<Case> cases;
    {
        std::string bytes = seed("several-hdus.fits");
        setValue(bytes, 2, "NAXIS1", "0");
        addCard(bytes, 2, card("GROUPS", "T"));
        cases.push_back({"random groups in an IMAGE extension", bytes,
                         "HDU 3 (image extension to the check) differs in its data end"});
    }
    {
        std::string bytes = seed("ascii-table.fits");
        setValue(bytes, 1, "XTENSION", "'  TABLE'");
        cases.push_back({"blanks inside the quotes of XTENSION = TABLE", bytes,
                         "HDU 2 (image extension to the check) differs in its type"});
    }
    {
        std::string bytes = seed("rice16.fits");
        setValue(bytes, 1, "XTENSION", "' BINTABLE'");
        setValue(bytes, 1, "PCOUNT", "0");
        cases.push_back(
            {"a blank inside the quotes of a compressed image's XTENSION", bytes,
             "HDU 2 (image extension to the check) differs in whether it is compressed"});
    }
    {
        std::string bytes = seed("gzip-float.fits");
        addCard(bytes, 1, card("ZQUANTIZ", "'NONE'"));
        cases.push_back({"a second ZQUANTIZ with another value", bytes,
                         "HDU 2 (compressed image to the check) differs in the value of ZQUANTIZ"});
    }
    {
        std::string bytes = seed("binary-table.fits");
        addCard(bytes, 1, card("THEAP", "8640"));
        cases.push_back({"a THEAP past the rows", bytes,
                         "HDU 2 (binary table to the check) differs in its data end"});
    }
    {
        std::string bytes = seed("display-table.fits");
        addCard(bytes, 1, card("TDISP1", "'ES12.4'"));
        cases.push_back({"a second TDISP1 with another value", bytes,
                         "HDU 2 (binary table to the check) differs in the value of TDISP1"});
    }
    {
        std::string bytes = seed("display-table.fits");
        setValue(bytes, 1, "TSCAL2", "2.5d0");
        cases.push_back({"a real the library does not read (a lower-case exponent letter)", bytes,
                         "HDU 2 (binary table to the check) differs in the value of TSCAL2"});
    }
    Oracle oracle;
    for (const Case& test : cases) {
        const auto difference = oracle.difference(test.bytes);
        EXPECT_EQ(difference ? difference->reason : "no difference", test.reason) << test.what;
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
    const char* const texts[] = {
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
    };
    TemporaryDirectory folder;
    for (const bool table : {false, true}) {
        const std::string original = seed(table ? "binary-table.fits" : "gray16.fits");
        const int hdu = table ? 1 : 0;
        const auto [start, end] = header(original, static_cast<size_t>(hdu));
        const int before = static_cast<int>((end - start) / kCard);
        for (const char* text : texts) {
            std::string bytes = original;
            addCard(bytes, static_cast<size_t>(hdu), text);
            const auto path = folder / "file.fits";
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            const bool blank = fuzz::libraryBlank(padded(text), table);
            EXPECT_EQ(libraryCount(path, hdu), before + (blank ? 0 : 1))
                << (table ? "table" : "image") << ": \"" << text << "\"";
        }
    }
}

}  // namespace
