// The check reads the numbers and the names of the cards CFITSIO interprets as
// the library reads them: a number the library does not read as that number, and
// a second card of a keyword under another name that the library takes for the
// same keyword, refuse the file. Each case is held against what the library
// itself reads of the file.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "image/FITSImage.h"
#include "image/FITSStructure.h"
#include "support/Log.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/image/LibraryViewFiles.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

std::optional<std::string> checkProblem(const std::string& bytes) {
    return fits::structuralProblem(fits::memoryReader(bytes), bytes.size(),
                                   FITSImage::kMaxPixelsPerPlane);
}

void saveBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A one-pixel 16-bit primary image of the stored value 2 with this card.
std::string scaledImage(const std::string& card) {
    return fitstest::headerBytes(
               {"SIMPLE  =                    T", fitstest::numberCard("BITPIX", 16),
                fitstest::numberCard("NAXIS", 1), fitstest::numberCard("NAXIS1", 1), card, "END"}) +
           fitstest::dataBytes(std::string("\0\2", 2));
}

// An empty primary HDU and a binary table of one row of two 32-bit integer
// columns A and B holding 1 and 2, its header the cards below and then these.
std::string twoColumnTable(const std::vector<std::string>& extra) {
    std::vector<std::string> cards{"XTENSION= 'BINTABLE'",
                                   fitstest::numberCard("BITPIX", 8),
                                   fitstest::numberCard("NAXIS", 2),
                                   fitstest::numberCard("NAXIS1", 8),
                                   fitstest::numberCard("NAXIS2", 1),
                                   fitstest::numberCard("PCOUNT", 0),
                                   fitstest::numberCard("GCOUNT", 1),
                                   fitstest::numberCard("TFIELDS", 2),
                                   "TTYPE1  = 'A'",
                                   "TFORM1  = 'J'",
                                   "TTYPE2  = 'B'",
                                   "TFORM2  = 'J'"};
    cards.insert(cards.end(), extra.begin(), extra.end());
    cards.push_back("END");
    return fitstest::emptyPrimary() + fitstest::headerBytes(cards) +
           fitstest::dataBytes(std::string("\0\0\0\1\0\0\0\2", 8));
}

// What the library reads of a keyword's value as a double: the value, or its
// status.
struct KeyRead {
    int status = 0;
    double value = 0;
};

KeyRead readKey(const fitstest::OpenImage& open, const char* keyword) {
    KeyRead read;
    fits_read_key(open.file, TDOUBLE, keyword, &read.value, nullptr, &read.status);
    fits_clear_errmsg();
    return read;
}

// The library's value of the first pixel (scaled by BSCALE as it read it when it
// opened the HDU), or of column 2 in row 1 (scaled by TSCAL2 likewise).
double libraryPixel(const fitstest::OpenImage& open) {
    int status = 0;
    double value = 0;
    fits_read_img(open.file, TDOUBLE, 1, 1, nullptr, &value, nullptr, &status);
    return status == 0 ? value : -1;
}

double libraryCell(const fitstest::OpenImage& open) {
    int status = 0;
    double value = 0;
    fits_read_col(open.file, TDOUBLE, 2, 1, 1, 1, nullptr, &value, nullptr, &status);
    return status == 0 ? value : -1;
}

}  // namespace

// A real is passed only in the forms the library reads as that number (its
// reading hands the text to strtod once an upper-case D is made an E), with the
// value the library reads from it both when it opens the HDU (BSCALE scaling a
// pixel, TSCALn a cell) and when it is asked for the keyword. A lower-case d
// made the library fail on the keyword and, opening the HDU, scale by 1 without
// a word, where the check had read 2.5.
TEST(FITSKeywordReading, ARealIsPassedOnlyInTheFormsTheLibraryReadsAsThatNumber) {
    struct Case {
        std::string text;
        std::optional<double> value;  // nothing: refused for the problem below
        std::string problem;
    };
    const Case cases[] = {
        {"2.5", 2.5, ""},
        {"2.5E0", 2.5, ""},
        {"2.5e0", 2.5, ""},
        {"2.5D0", 2.5, ""},
        {"25E-1", 2.5, ""},
        {"25e-1", 2.5, ""},
        {"25D-1", 2.5, ""},
        {"+2.5", 2.5, ""},
        {"+.5", 0.5, ""},
        {".5", 0.5, ""},
        {"5.", 5, ""},
        {"-5.E-1", -0.5, ""},
        {"2", 2, ""},
        {"+2", 2, ""},
        {"      2.5     / blanks around it", 2.5, ""},
        {"2.5d0", std::nullopt, "2.5d0 is no number"},
        {"25d-1", std::nullopt, "25d-1 is no number"},
        {"2.5D", std::nullopt, "2.5D is no number"},
        {"2.5E+", std::nullopt, "2.5E+ is no number"},
        {".", std::nullopt, ". is no number"},
        {"2. 5", std::nullopt, "text follows its value"},
        {"'2.5'", std::nullopt, "'2.5' is no number"},
        {"0x10", std::nullopt, "0x10 is no number"},
        {"INF", std::nullopt, "INF is no number"},
        {"1E400", std::nullopt, "1E400 does not fit a double"},
        {"1E-320", std::nullopt, "1E-320 does not fit a double"},
    };
    TemporaryDirectory folder;
    const auto path = folder / "number.fits";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const std::string image = scaledImage("BSCALE  = " + test.text);
        const std::string columns = twoColumnTable({"TSCAL2  = " + test.text});
        const auto imageProblem = checkProblem(image);
        const auto tableProblem = checkProblem(columns);
        if (!test.value) {
            EXPECT_EQ(imageProblem.value_or("passed"),
                      "primary header: a malformed card of BSCALE: " + test.problem);
            EXPECT_EQ(tableProblem.value_or("passed"),
                      "header of HDU 1: a malformed card of TSCAL2: " + test.problem);
            continue;
        }
        EXPECT_EQ(imageProblem.value_or("passed"), "passed");
        EXPECT_EQ(tableProblem.value_or("passed"), "passed");
        saveBytes(path, image);
        {
            const fitstest::OpenImage open(path, 1);
            ASSERT_NE(open.file, nullptr);
            const KeyRead read = readKey(open, "BSCALE");
            EXPECT_EQ(read.status, 0);
            EXPECT_EQ(read.value, *test.value);
            EXPECT_EQ(libraryPixel(open), 2 * *test.value);
        }
        saveBytes(path, columns);
        const fitstest::OpenImage open(path, 2);
        ASSERT_NE(open.file, nullptr);
        const KeyRead read = readKey(open, "TSCAL2");
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.value, *test.value);
        EXPECT_EQ(libraryCell(open), 2 * *test.value);
    }

    // What the library makes of the lower-case d the check passed before: the
    // keyword cannot be read, and the data are scaled by 1.
    saveBytes(path, scaledImage("BSCALE  = 2.5d0"));
    {
        const fitstest::OpenImage open(path, 1);
        EXPECT_EQ(readKey(open, "BSCALE").status, BAD_C2D);
        EXPECT_EQ(libraryPixel(open), 2);
    }
    saveBytes(path, twoColumnTable({"TSCAL2  = 2.5d0"}));
    {
        const fitstest::OpenImage open(path, 2);
        EXPECT_EQ(readKey(open, "TSCAL2").status, BAD_C2D);
        EXPECT_EQ(libraryCell(open), 2);
    }

    // The loader refuses such a frame before the library is handed it.
    saveBytes(path, scaledImage("BSCALE  = 2.5d0"));
    LogCapture log;
    EXPECT_EQ(FITSImage::withPath(path.string()), nullptr);
    EXPECT_TRUE(log.contains("primary header: a malformed card of BSCALE: 2.5d0 is no number"))
        << (log.lines().empty() ? "" : log.lines()[0]);
}

// When it reads a table's header, the library takes the column of TTYPEn,
// TFORMn, TBCOLn, TSCALn, TZEROn, TNULLn and TDIMn from the rest of the name as
// strtol reads it (a sign and leading zeros taken), the last card read winning,
// and any keyword that begins with THEAP for THEAP. The check names these cards
// as the library does, so a second card of a column keyword under another name
// is a second card of that keyword, and a THEAP under another name is held to
// the rows' size. Before, TFORM01 = 'E' passed beside TFORM1 = 'J', the check
// reading column 1 as integers and the library as floats; THEAPX moved the
// library's heap where the check never looked. Each case is held against what
// the library takes of the file.
TEST(FITSKeywordReading, ColumnKeywordsAreNamedAsTheLibraryNamesThem) {
    struct Case {
        std::vector<std::string> cards;
        std::string reason;  // empty: the check passes the file
        // What the library takes for column 1 (its name, its type letter, its
        // scale and zero) and where it begins the heap.
        std::string name;
        std::string type;
        double scale;
        double zero;
        long long heap = 8;
    };
    const Case cases[] = {
        {{"TFORM01 = 'E'"},
         "header of HDU 1: two different values of TFORM1: card 10 (TFORM1  = 'J') and card 13 "
         "(TFORM01 = 'E')",
         "A",
         "E",
         1,
         0},
        {{"TFORM+1 = 'E'"},
         "header of HDU 1: two different values of TFORM1: card 10 (TFORM1  = 'J') and card 13 "
         "(TFORM+1 = 'E')",
         "A",
         "E",
         1,
         0},
        {{"TFORM001= 'J'"}, "", "A", "J", 1, 0},
        {{"TTYPE001= 'Z'"},
         "header of HDU 1: two different values of TTYPE1: card 9 (TTYPE1  = 'A') and card 13 "
         "(TTYPE001= 'Z')",
         "Z",
         "J",
         1,
         0},
        {{"TSCAL1  =                    3", "TSCAL01 =                    4"},
         "header of HDU 1: two different values of TSCAL1: card 13 (TSCAL1  =                    "
         "3) and card 14 (TSCAL01 =                    4)",
         "A",
         "J",
         4,
         0},
        {{"TZERO+1 =                    7"}, "", "A", "J", 1, 7},
        {{"TZERO+1 =                  7d0"},
         "header of HDU 1: a malformed card of TZERO+1: 7d0 is no number",
         "A",
         "J",
         1,
         0},
        {{"THEAPX  =                    0"},
         "header of HDU 1: THEAP 0 begins inside the rows (8 bytes): a heap that overlaps them "
         "is not read",
         "A",
         "J",
         1,
         0,
         0},
        {{"THEAP1  =                    8"}, "", "A", "J", 1, 0},
        {{"THEAP   =                    8", "THEAPX  =                   16"},
         "header of HDU 1: two different values of THEAP: card 13 (THEAP   =                    "
         "8) and card 14 (THEAPX  =                   16)",
         "A",
         "J",
         1,
         0,
         16},
        // Names the library reads no column from: other keywords of their own.
        {{"TFORM-1 = 'E'"}, "", "A", "J", 1, 0},
        {{"TFORM1X = 'E'"}, "", "A", "J", 1, 0},
        {{"TFORM1E0= 'E'"}, "", "A", "J", 1, 0},
        {{"TFORM1.5=                  1.5"}, "", "A", "J", 1, 0},
        {{"TSCALE  = 'E'"}, "", "A", "J", 1, 0},
    };
    TemporaryDirectory folder;
    const auto path = folder / "columns.fits";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.cards.back());
        const std::string bytes = twoColumnTable(test.cards);
        EXPECT_EQ(checkProblem(bytes).value_or(""), test.reason);
        saveBytes(path, bytes);
        const fitstest::OpenImage open(path, 2);
        ASSERT_NE(open.file, nullptr);
        char name[FLEN_VALUE] = {};
        char unit[FLEN_VALUE] = {};
        char type[FLEN_VALUE] = {};
        char display[FLEN_VALUE] = {};
        long repeat = 0;
        double scale = 0;
        double zero = 0;
        long null = 0;
        int status = 0;
        fits_get_bcolparms(open.file, 1, name, unit, type, &repeat, &scale, &zero, &null, display,
                           &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(std::string(name), test.name);
        EXPECT_EQ(std::string(type), test.type);
        EXPECT_EQ(scale, test.scale);
        EXPECT_EQ(zero, test.zero);
        // The library keeps where it begins the heap in its own state only.
        EXPECT_EQ(open.file->Fptr->heapstart, test.heap);
    }
}

// A name that is a column keyword's stem and a number with a point or an
// exponent (TFORM1.5, NAXIS1.5, TDIM2E0) is no keyword the library reads: it
// takes an index as strtol reads a whole number, and looks NAXISn and the
// compression keywords up by their whole names. A frame with such a card of a
// camera's own, of any value, loads.
TEST(FITSKeywordReading, NamesWhoseIndexIsNoWholeNumberLeaveTheFrameAlone) {
    TemporaryDirectory folder;
    const auto path = folder / "frame.fits";
    for (const char* text : {"TFORM1.5=                  1.5", "NAXIS1.5= 'one and a half'",
                             "TDIM2E0 =                    T", "ZTILE1.0= 'x'"}) {
        SCOPED_TRACE(text);
        // A 1 x 1 frame of the value 2.
        const std::string bytes =
            fitstest::headerBytes(
                {"SIMPLE  =                    T", fitstest::numberCard("BITPIX", 16),
                 fitstest::numberCard("NAXIS", 2), fitstest::numberCard("NAXIS1", 1),
                 fitstest::numberCard("NAXIS2", 1), text, "END"}) +
            fitstest::dataBytes(std::string("\0\2", 2));
        EXPECT_EQ(checkProblem(bytes).value_or("passed"), "passed");
        saveBytes(path, bytes);
        LogCapture log;
        const auto image = FITSImage::withPath(path.string());
        ASSERT_TRUE(image) << log.lines().front();
        EXPECT_EQ(image->gray()[0], 2);
    }
}

namespace {

// An empty primary HDU and a binary table of one row of one column of eight
// characters, its header the cards below and then these.
std::string stringColumnTable(const std::vector<std::string>& extra) {
    std::vector<std::string> cards{"XTENSION= 'BINTABLE'",
                                   fitstest::numberCard("BITPIX", 8),
                                   fitstest::numberCard("NAXIS", 2),
                                   fitstest::numberCard("NAXIS1", 8),
                                   fitstest::numberCard("NAXIS2", 1),
                                   fitstest::numberCard("PCOUNT", 0),
                                   fitstest::numberCard("GCOUNT", 1),
                                   fitstest::numberCard("TFIELDS", 1),
                                   "TTYPE1  = 'S'",
                                   "TFORM1  = '8A'"};
    cards.insert(cards.end(), extra.begin(), extra.end());
    cards.push_back("END");
    return fitstest::emptyPrimary() + fitstest::headerBytes(cards) +
           fitstest::dataBytes("abcdefgh");
}

}  // namespace

// The library takes the width of a string column's unit strings from TDIMn
// under any name whose rest strtol reads as n, as it does the other column
// keywords: TDIM01 is TDIM1, and a second card of it, of another value, is
// refused with both cards. Each case is held against the width the library
// takes.
TEST(FITSKeywordReading, TdimIsNamedAsTheLibraryNamesIt) {
    struct Case {
        std::vector<std::string> cards;
        std::string reason;  // empty: the check passes the file
        long long width;     // the library's width of a unit string of column 1
    };
    const Case cases[] = {
        {{"TDIM01  = '(4,2)'"}, "", 4},
        {{"TDIM1   = '(4,2)'", "TDIM+1  = '(4,2)'"}, "", 4},
        {{"TDIM1   = '(8)'", "TDIM01  = '(4,2)'"},
         "header of HDU 1: two different values of TDIM1: card 11 (TDIM1   = '(8)') and card 12 "
         "(TDIM01  = '(4,2)')",
         4},
        {{"TDIM-1  = '(4,2)'"}, "", 8},
    };
    TemporaryDirectory folder;
    const auto path = folder / "strings.fits";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.cards.back());
        const std::string bytes = stringColumnTable(test.cards);
        EXPECT_EQ(checkProblem(bytes).value_or(""), test.reason);
        saveBytes(path, bytes);
        const fitstest::OpenImage open(path, 2);
        ASSERT_NE(open.file, nullptr);
        int type = 0;
        long repeat = 0;
        long width = 0;
        int status = 0;
        fits_get_coltype(open.file, 1, &type, &repeat, &width, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(type, TSTRING);
        EXPECT_EQ(repeat, 8);
        EXPECT_EQ(width, test.width);
    }
}
