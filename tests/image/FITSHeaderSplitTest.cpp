// The check splits a file into headers and cards exactly where CFITSIO does:
// a header ends where the library ends it, and a byte that could make the
// library take a card's name otherwise, or that sits in a card it or the reader
// interprets, refuses the file before the library is handed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image/FITSImage.h"
#include "image/FITSTable.h"
#include "support/Log.h"
#include "tests/image/ChildLoad.h"
#include "tests/image/EndFormFiles.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/image/LibraryViewFiles.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

bool imageLoads(const std::string& path) {
    return FITSImage::withPath(path) != nullptr;
}

bool tableLoads(const std::string& path) {
    return FITSTable::withPath(path)->columnCount() != 0;
}

// Each load, run in children (fitstest::loadEachInChild), ended with nothing
// loaded and one log line that refuses the file for the reason, without handing
// it to CFITSIO.
void expectRefusedBeforeTheLibrary(const std::vector<std::function<bool()>>& loads,
                                   const std::string& reason) {
    const std::vector<fitstest::ChildLoad> children = fitstest::loadEachInChild(loads);
    for (size_t index = 0; index < children.size(); ++index) {
        SCOPED_TRACE("load " + std::to_string(index + 1));
        const fitstest::ChildLoad& child = children[index];
        if (!child.fault.empty()) {
            ADD_FAILURE() << child.fault;
            continue;
        }
        EXPECT_FALSE(child.loaded);
        EXPECT_EQ(child.log.size(), 1u);
        EXPECT_NE(child.firstLine().find("refused: " + reason), std::string::npos)
            << child.firstLine();
        EXPECT_EQ(child.opened, 0u) << "the file was handed to CFITSIO";
    }
}

void expectRefusedBeforeTheLibrary(const std::function<bool()>& load, const std::string& reason) {
    expectRefusedBeforeTheLibrary(std::vector{load}, reason);
}

// Both readers refuse the file before the library sees it: the image reader from
// its first HDU, the table reader from its second.
void expectBothReadersRefuse(const std::string& name, const std::string& reason) {
    const std::string table = name + "[1]";
    expectRefusedBeforeTheLibrary(
        {[name] { return imageLoads(name); }, [table] { return tableLoads(table); }}, reason);
}

}  // namespace

// Each card the library ends a header at that is not END followed by blanks
// refuses the file, whichever HDU is loaded and by which reader. The first four
// (and HIERARCH END) made CFITSIO read the next block as an HDU that the check
// took for part of the primary header and never checked: it aborted the process
// on that HDU's malformed ZVAL2.
TEST(FITSHeaderSplit, ACardTheLibraryEndsAHeaderAtIsRefusedUnlessItIsPlainEnd) {
    TemporaryDirectory folder;
    const auto path = folder / "end.fits";
    for (const auto& form : fitstest::endForms()) {
        SCOPED_TRACE(form.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << fitstest::endFormFile(form.card);
        const std::string reason = "primary header: card " +
                                   std::to_string(fitstest::kEndFormCard) + " (\"" + form.excerpt +
                                   "\") ends the header for the library but is not END followed "
                                   "by blanks";
        const std::string name = path.string();
        const std::string extension = name + "[1]";
        expectRefusedBeforeTheLibrary(
            {[name] { return imageLoads(name); }, [extension] { return imageLoads(extension); },
             [extension] { return tableLoads(extension); }},
            reason);
    }
    // With a plain END, the next header is the compressed image's, and refused
    // for its card.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << fitstest::endFormFile("END");
    const std::string name = path.string();
    expectRefusedBeforeTheLibrary([name] { return imageLoads(name); },
                                  "header of HDU 1: a malformed card of ZVAL2: ( is no integer");
}

namespace {

// A 2 x 2 primary image whose header holds the card (written over a card of
// its own), followed by a binary table.
bool writeWithCard(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::remove(path);
    if (!fitstest::writeImage(path, USHORT_IMG, {2, 2}, {1, 2, 3, 4}, {"PLACE   = 1"}) ||
        !fitstest::appendTable(path, 2)) {
        return false;
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(file), {}};
    const size_t at = bytes.find(fitstest::card("PLACE   = 1"));
    if (at == std::string::npos || at % 80 != 0) {
        return false;
    }
    file.seekp(static_cast<std::streamoff>(at));
    file.write(fitstest::card(text).data(), 80);
    return static_cast<bool>(file);
}

// Replaces the first card that begins with `start` by the text.
bool replaceCard(const std::filesystem::path& path, const std::string& start,
                 const std::string& text) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(file), {}};
    for (size_t at = 0; at + 80 <= bytes.size(); at += 80) {
        if (bytes.compare(at, start.size(), start) == 0) {
            file.seekp(static_cast<std::streamoff>(at));
            file.write(fitstest::card(text).data(), 80);
            return static_cast<bool>(file);
        }
    }
    return false;
}

}  // namespace

// Bytes outside printable ASCII in a camera's own card that neither the library
// nor the reader interprets load, the card kept as the library reads it (up to a
// NUL). Where they could change the name the library takes a card by (columns 1
// to 10, a HIERARCH keyword) or sit in a card the library interprets, the file is
// refused. Cards that only look like END are cards like any other.
TEST(FITSHeaderSplit, BytesOutsidePrintableAsciiAreRefusedWhereTheyCouldChangeWhatIsRead) {
    TemporaryDirectory folder;
    const auto path = folder / "bytes.fits";
    struct Loads {
        const char* name;
        std::string card;
        std::string kept;  // the card as the header lists it, without its end blanks
    };
    const Loads loads[] = {
        {"a degree sign in a comment",
         "CCD-TEMP=                -10.0 / [\xb0"
         "C]",
         "CCD-TEMP=                -10.0 / [\xb0"
         "C]"},
        {"a letter of another alphabet in a string", "OBSERVER= 'M\xf6we'", "OBSERVER= 'M\xf6we'"},
        {"a degree sign after a HIERARCH keyword",
         "HIERARCH CCD TEMP = -10 / \xb0"
         "C",
         "HIERARCH CCD TEMP = -10 / \xb0"
         "C"},
        {"a NUL in a comment", std::string("NOTE    = 'dark' / cold\0er", 27),
         "NOTE    = 'dark' / cold"},
        {"END in lower case", "end     = 1", "end     = 1"},
        {"a longer name", "ENDX    = 1", "ENDX    = 1"},
        {"HIERARCH END without a value", "HIERARCH END", "HIERARCH END"},
        {"END in a continued string", "CONTINUE  'END'", "CONTINUE  'END'"},
        {"tildes in columns 9 and 10", "COMMENT ~~ a rule", "COMMENT ~~ a rule"},
    };
    for (const auto& test : loads) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(writeWithCard(path, test.card));
        const std::string name = path.string();
        const auto image = fitstest::loadInChild([name] {
            const auto read = FITSImage::withPath(name);
            return read && read->hduTypes().size() == 2 && read->gray()[3] == 4;
        });
        ASSERT_EQ(image.fault, "");
        EXPECT_TRUE(image.loaded) << image.firstLine();
        const auto read = FITSImage::withPath(name);
        ASSERT_TRUE(read);
        EXPECT_NE(std::find(read->header().begin(), read->header().end(), test.kept),
                  read->header().end());
    }

    struct Refused {
        const char* name;
        std::function<bool()> write;
        std::string reason;
    };
    const auto with = [&](std::string card) {
        return [&, card] { return writeWithCard(path, card); };
    };
    const auto replaced = [&](std::string start, std::string card) {
        return [&, start, card] {
            return writeWithCard(path, "PLACE   = 1") && replaceCard(path, start, card);
        };
    };
    const std::string column = ": a byte outside printable ASCII in columns 1 to 10";
    const Refused refused[] = {
        {"a NUL in a camera's keyword", with(std::string("OBS\0    = 1", 12)),
         "primary header: card 11" + column},
        {"a degree sign in a camera's keyword", with("CCD\xb0TEMP= 1"),
         "primary header: card 11" + column},
        {"a tab before the value indicator", with("DATE-OBS\t= 1"),
         "primary header: card 11" + column},
        {"a NUL in a HIERARCH keyword", with(std::string("HIERARCH CCD\0 END = 1", 21)),
         "primary header: card 11: a byte outside printable ASCII in its HIERARCH keyword"},
        {"a degree sign in a HIERARCH keyword", with("HIERARCH CCD\xb0 TEMP = 1"),
         "primary header: card 11: a byte outside printable ASCII in its HIERARCH keyword"},
        {"a degree sign in the comment of a scale", replaced("BZERO", "BZERO   = 32768 / \xb0"),
         "primary header: a malformed card of BZERO: it holds a byte outside printable ASCII"},
        {"a control character in a column name",
         replaced("TTYPE1",
                  "TTYPE1  = 'I\x01"
                  "D'"),
         "header of HDU 1: a malformed card of TTYPE1: it holds a byte outside printable "
         "ASCII"},
        {"a NUL after a structural value", replaced("BITPIX", std::string("BITPIX  = 16 \0", 14)),
         "primary header: a malformed card of BITPIX: it holds a byte outside printable ASCII"},
    };
    for (const auto& test : refused) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(test.write());
        expectBothReadersRefuse(path.string(), test.reason);
    }
}

// A card that CFITSIO interprets in an HDU of some kind is checked in every HDU,
// whatever kind the check takes it for: the library reads the cards of the kind
// it takes the HDU for as it moves into it, before its view of the HDU can be
// compared with the check's, so a disagreement on the kind must not let it meet
// a card the check did not read as such. Each card here lies in an HDU of a
// kind that does not read it.
TEST(FITSHeaderSplit, CardsOfEveryKindOfHduAreCheckedInEveryHdu) {
    TemporaryDirectory folder;
    const auto path = folder / "kinds.fits";
    struct Case {
        const char* name;
        std::function<bool()> write;
        std::string reason;
    };
    const auto inImage = [&](std::string card) {
        return [&, card] { return writeWithCard(path, card); };
    };
    const auto inTable = [&](std::string card) {
        return [&, card] {
            return writeWithCard(path, "PLACE   = 1") && replaceCard(path, "TTYPE1", card);
        };
    };
    const Case cases[] = {
        {"a compression parameter in an image", inImage("ZVAL2   = (                 )"),
         "primary header: a malformed card of ZVAL2: ( is no number"},
        {"a tile size in an image", inImage("ZTILE1  = 'x'"),
         "primary header: a malformed card of ZTILE1: 'x' is no integer"},
        {"a compression flag in an image", inImage("ZIMAGE  = 1"),
         "primary header: a malformed card of ZIMAGE: 1 is neither T nor F"},
        {"a column scale in an image", inImage("TSCAL1  = (0, 1"),
         "primary header: a malformed card of TSCAL1: (0, is no number"},
        {"a column null value in an image", inImage("TNULL1  = 'open"),
         "primary header: a malformed card of TNULL1: its string is not closed"},
        {"a scale in a table", inTable("BZERO   = (0, 1)"),
         "header of HDU 1: a malformed card of BZERO: (0, is no number"},
        {"a group flag in a table", inTable("GROUPS  = 1"),
         "header of HDU 1: a malformed card of GROUPS: 1 is neither T nor F"},
        // A lookup by name finds a card of XTENSION or SIMPLE wherever it
        // stands, in whatever case; the library reads it as "= " shows.
        {"an extension's first keyword in an image",
         inImage("xtension                      BITPIX  =                  -32"),
         "primary header: a malformed card of XTENSION: its keyword is not in columns 1 to 8 "
         "with \"= \" after it"},
        {"the primary HDU's first keyword in a table", inTable("SIMPLE  = 'T'"),
         "header of HDU 1: a malformed card of SIMPLE: 'T' is neither T nor F"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(test.write());
        expectBothReadersRefuse(path.string(), test.reason);
    }
}

// A keyword that CFITSIO or the reader interprets may stand in a header once, or
// again with the same value (a string's blanks at its end do not count):
// otherwise the file is refused with both cards. The library looks a keyword up
// from where it stands in the header, wrapping round (and reads BSCALE, BZERO
// and the counts from the last card that holds them), the check and the reader
// from elsewhere, so two values let each read another: the library decoded
// integer tiles as the floating-point samples 'NONE' keeps, and formatted
// cells with a display format the table reader never checked. The cards a Bayer
// offset is read from must give one number for each axis.
TEST(FITSHeaderSplit, AnInterpretedKeywordStandsOnceOrAgainWithTheSameValue) {
    TemporaryDirectory folder;
    const auto path = folder / "twice.fits";
    const auto writeBytes = [&](std::string bytes) {
        return [&, bytes] {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            return true;
        };
    };
    // A 2 x 2 primary image (BZERO 32768) with these cards, and a binary table
    // whose EXTNAME card is replaced with `tableCard` when one is given.
    const auto withCards = [&](std::vector<std::string> cards, std::string tableCard = "") {
        return [&, cards, tableCard] {
            std::filesystem::remove(path);
            return fitstest::writeImage(path, USHORT_IMG, {2, 2}, {1, 2, 3, 4}, cards) &&
                   fitstest::appendTable(path, 2) &&
                   (tableCard.empty() || replaceCard(path, "EXTNAME", tableCard));
        };
    };
    struct Case {
        const char* name;
        std::function<bool()> write;
        std::string reason;  // empty: the file loads
    };
    const Case cases[] = {
        {"a scale again with another value", withCards({"BZERO   =                    0"}),
         "primary header: two different values of BZERO: card 9 (BZERO   =                "
         "32768 / offset data range to that of unsigned short) and card 11 (BZERO   =       "
         "             0)"},
        {"a column name again with another value", withCards({}, "TTYPE1  = 'OTHER'"),
         "header of HDU 1: two different values of TTYPE1: card 9 (TTYPE1  = 'ID      '       "
         "    / label for field   1) and card 15 (TTYPE1  = 'OTHER')"},
        {"two quantisations of a compressed image", writeBytes(fitstest::twoQuantizationsFile()),
         "header of HDU 1: two different values of ZQUANTIZ: card 13 (ZQUANTIZ= 'NONE') and "
         "card 20 (ZQUANTIZ= 'NO_DITHER')"},
        {"two display formats of a column", writeBytes(fitstest::twoDisplayFormatsFile()),
         "header of HDU 1: two different values of TDISP1: card 12 (TDISP1  = 'ES12.4') and "
         "card 13 (TDISP1  = 'F8.3')"},
        {"a scale again with its value", withCards({"BZERO   =                32768"}), ""},
        {"a column name again, blanks after it", withCards({}, "TTYPE1  = 'ID'"), ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(test.write());
        const std::string name = path.string();
        const std::string table = name + "[1]";
        if (!test.reason.empty()) {
            expectBothReadersRefuse(name, test.reason);
            continue;
        }
        const auto imageReads = [name] {
            const auto read = FITSImage::withPath(name);
            return read && read->gray()[3] == 4;
        };
        const auto children =
            fitstest::loadEachInChild({imageReads, [table] { return tableLoads(table); }});
        for (const fitstest::ChildLoad& child : children) {
            ASSERT_EQ(child.fault, "");
            EXPECT_TRUE(child.loaded) << child.firstLine();
        }
    }

    // What the check keeps of a header is bounded: a header of more keywords
    // that the library interprets than any table needs is refused.
    {
        std::vector<std::string> cards{"SIMPLE  =                    T",
                                       fitstest::numberCard("BITPIX", 8),
                                       fitstest::numberCard("NAXIS", 0)};
        // 16,384 keywords with SIMPLE, BITPIX and NAXIS, then one more.
        for (int index = 1; index <= 9999; ++index) {
            cards.push_back(fitstest::numberCard("ZVAL" + std::to_string(index), 0));
        }
        for (int index = 1; index <= 16385 - 3 - 9999; ++index) {
            cards.push_back("TDIM" + std::to_string(index) +
                            std::string(4 - std::to_string(index).size(), ' ') + "= '(1)'");
        }
        cards.push_back("END");
        std::filesystem::remove(path);
        fitstest::writeRaw(path, cards, 0);
        const std::string name = path.string();
        expectRefusedBeforeTheLibrary(
            [name] { return imageLoads(name); },
            "primary header: more than 16384 keywords that the library interprets");
        cards.erase(cards.end() - 2);
        std::filesystem::remove(path);
        fitstest::writeRaw(path, cards, 0);
        const auto child = fitstest::loadInChild([name] { return imageLoads(name); });
        ASSERT_EQ(child.fault, "");
        EXPECT_TRUE(child.loaded) << child.firstLine();
    }

    // Bayer offsets, which only the reader reads: every card of an axis gives
    // one number, or the frame is refused with both.
    for (const auto& [cards, reason] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"BAYOFFX =                    1", "XBAYROFF=                    1 / again"}, ""},
             {{"BAYOFFY =                    1", "YBAYROFF=                    0"},
              "refused: two different Bayer offsets in y: card 11 (BAYOFFY =                   "
              " 1) and card 12 (YBAYROFF=                    0)"},
         }) {
        SCOPED_TRACE(cards.back());
        std::filesystem::remove(path);
        ASSERT_TRUE(fitstest::writeImage(path, USHORT_IMG, {2, 2}, {1, 2, 3, 4}, cards));
        LogCapture log;
        const auto image = FITSImage::withPath(path.string());
        EXPECT_EQ(image != nullptr, reason.empty());
        if (!reason.empty()) {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_TRUE(log.contains(reason)) << log.lines()[0];
        }
    }
}

// The check sizes random groups and heaps and reads XTENSION as CFITSIO does,
// or refuses what it does not read: random groups outside the primary HDU
// (which the library takes any image of NAXIS1 0 and GROUPS T for), and a heap
// that begins inside a binary table's rows. A heap after a gap is read from
// THEAP, and the next HDU where the library looks for it, after THEAP + PCOUNT
// bytes (the standard has it after NAXIS1 x NAXIS2 + PCOUNT): there the check
// reads the header that the library reads.
// The name in XTENSION is the library's: blanks at its start are skipped. Before,
// the check gave such groups no data, placed the next HDU after the rows and
// the heap, and took " BINTABLE" for an image whose compression cards it did
// not check, while the library read on elsewhere.
TEST(FITSHeaderSplit, GroupsHeapsAndExtensionNamesAreReadAsTheLibraryReadsThem) {
    TemporaryDirectory folder;
    const auto path = folder / "rules.fits";
    // A 16 x 4 image of 16-bit samples of 257, gzip-compressed in tiles of one row.
    fitstest::RawCompressedImage rows;
    rows.axes = {16, 4};
    rows.tile = {16, 1};
    rows.tiles.assign(4, fitstest::gzipMember(std::string(32, '\1')));
    const auto withTheap = [&](long long theap) {
        auto image = rows;
        image.cards = {fitstest::numberCard("THEAP", theap)};
        return fitstest::rawCompressedBytes(image);
    };
    std::string blank = fitstest::rawCompressedBytes(rows);
    blank.replace(blank.find("XTENSION", 2880), 80, fitstest::card("XTENSION= ' BINTABLE '"));
    const auto heaps = fitstest::heapFiles();
    struct Case {
        std::string name;
        std::string bytes;
        std::string reason;  // empty: the image loads
    };
    const Case cases[] = {
        {"a blank inside the quotes of XTENSION", blank, ""},
        {"THEAP the size of the rows", withTheap(32), ""},
        {"THEAP past the rows, the tiles' heap cut short by it", withTheap(40),
         "header of HDU 1: tile 4 lies outside the heap"},
        {heaps[2].name, heaps[2].bytes,
         "header of HDU 2: a malformed card of ZVAL2: ( is no integer"},
        {heaps[1].name, heaps[1].bytes,
         "header of HDU 1: THEAP 0 begins inside the rows (2880 bytes): a heap that overlaps "
         "them is not read"},
        {"groups in an image extension", fitstest::groupsInExtensionFile(),
         "header of HDU 1: random groups (NAXIS1 0 and GROUPS T) outside the primary HDU are "
         "not read"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << test.bytes;
        const std::string extension = path.string() + "[1]";
        if (!test.reason.empty()) {
            expectRefusedBeforeTheLibrary([extension] { return imageLoads(extension); },
                                          test.reason);
            continue;
        }
        const auto child = fitstest::loadInChild([extension] {
            const auto image = FITSImage::withPath(extension);
            return image && image->width() == 16 && image->gray()[63] == 257;
        });
        ASSERT_EQ(child.fault, "");
        EXPECT_TRUE(child.loaded) << child.firstLine();
    }
}
