#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/FITSTable.h"
#include "support/Log.h"
#include "tests/image/ChildLoad.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? ""
                                      : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A primary image of 2 x 2 pixels followed by a binary table of 3 columns.
std::filesystem::path tableFile(const TemporaryDirectory& folder, int rows, int nameWidth = 8) {
    const auto path = folder / "table.fits";
    EXPECT_TRUE(fitstest::writeImage(path, USHORT_IMG, {2, 2}, {1, 2, 3, 4}));
    EXPECT_TRUE(fitstest::appendTable(path, rows, nameWidth));
    return path;
}

// The first extension of the file: a table (binary or ASCII) of one column of
// this form with two rows, holding -12345.678 and 7 (numbers; a complex number
// takes both), "a" and an empty cell (text) or 1 and 0 (bits), and the display
// format given (none when empty).
bool writeOneColumn(const std::filesystem::path& path, int tableType, std::string form,
                    const std::string& display) {
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    char name[] = "V";
    char* names[] = {name};
    char* forms[] = {form.data()};
    fits_create_tbl(file, tableType, 2, 1, names, forms, nullptr, nullptr, &status);
    if (form.find('A') != std::string::npos) {
        // The second cell is left as it was made: zeros, an empty string.
        char a[] = "a";
        char* texts[] = {a};
        fits_write_col(file, TSTRING, 1, 1, 1, 1, texts, &status);
    } else if (form.back() == 'X') {
        char bits[] = {1, 0};
        fits_write_col(file, TBIT, 1, 1, 1, 1, &bits[0], &status);
        fits_write_col(file, TBIT, 1, 2, 1, 1, &bits[1], &status);
    } else {
        double numbers[] = {-12345.678, 7};
        fits_write_col(file, TDOUBLE, 1, 1, 1, 2, numbers, &status);
    }
    if (!display.empty()) {
        fits_write_record(file, ("TDISP1  = '" + display + "'").c_str(), &status);
    }
    fits_close_file(file, &status);
    return status == 0;
}

}  // namespace

TEST(FITSTable, BinaryTableOfThreeColumnsAndTenRows) {
    TemporaryDirectory folder;
    const auto path = tableFile(folder, 10).string() + "[1]";
    LogCapture log;
    const auto table = FITSTable::withPath(path);
    ASSERT_TRUE(table);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(table->path(), path);
    EXPECT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->rowCount(), 10);
    EXPECT_EQ(table->names(), (std::vector<std::string>{"ID", "FLUX", "NAME"}));
    ASSERT_EQ(table->data().size(), 3u);
    for (const auto& [name, cells] : table->data()) {
        EXPECT_EQ(cells.size(), 10u) << name;
    }
    EXPECT_EQ(trimmed(table->data().at("ID")[9]), "10");
    EXPECT_DOUBLE_EQ(std::stod(table->data().at("FLUX")[2]), 4.5);
    EXPECT_EQ(table->data().at("NAME")[0], "star1xxx");
    EXPECT_FALSE(table->header().empty());
    EXPECT_TRUE(table->header().front().starts_with("XTENSION= 'BINTABLE'"));
}

TEST(FITSTable, WideStringColumnsAreReadWhole) {
    TemporaryDirectory folder;
    const auto table = FITSTable::withPath(tableFile(folder, 2, 3000).string() + "[1]");
    ASSERT_EQ(table->rowCount(), 2);
    const auto& names = table->data().at("NAME");
    EXPECT_EQ(names[1].size(), 3000u);
    EXPECT_TRUE(names[1].starts_with("star2xx"));
}

TEST(FITSTable, NullCellsAndUnnamedColumns) {
    TemporaryDirectory folder;
    const auto path = tableFile(folder, 3);
    {
        int status = 0;
        fitsfile* file = nullptr;
        fits_open_diskfile(&file, path.c_str(), READWRITE, &status);
        int type = 0;
        fits_movabs_hdu(file, 2, &type, &status);
        fits_write_col_null(file, 2, 2, 1, 1, &status);
        fits_delete_key(file, "TTYPE1", &status);
        fits_close_file(file, &status);
        ASSERT_EQ(status, 0);
    }
    const auto table = FITSTable::withPath(path.string() + "[1]");
    EXPECT_EQ(table->names(), (std::vector<std::string>{"COL1", "FLUX", "NAME"}));
    EXPECT_EQ(trimmed(table->data().at("FLUX")[1]), "NULL");
    EXPECT_EQ(trimmed(table->data().at("COL1")[2]), "3");
}

TEST(FITSTable, WhatIsNoTableGivesAnEmptyTable) {
    TemporaryDirectory folder;
    const auto path = tableFile(folder, 3);
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    };
    // An empty primary HDU (one block) followed by a binary table with these
    // cards and this many data bytes, a hole in the file: zeros that take no room.
    const auto afterEmptyPrimary = [&](const char* name, const std::vector<std::string>& table,
                                       uintmax_t dataBytes) {
        std::vector<std::string> cards{
            "SIMPLE  =                    T", "BITPIX  =                    8",
            "NAXIS   =                    0", "EXTEND  =                    T", "END"};
        cards.resize(36);
        cards.insert(cards.end(), table.begin(), table.end());
        const auto file = folder / name;
        fitstest::writeRaw(file, cards, 0);
        std::filesystem::resize_file(file, std::filesystem::file_size(file) + dataBytes);
        return file;
    };
    const auto huge = afterEmptyPrimary(
        "huge.fits",
        {"XTENSION= 'BINTABLE'", "BITPIX  =                    8", "NAXIS   =                    2",
         "NAXIS1  =                    8", "NAXIS2  =            900000000",
         "PCOUNT  =                    0", "GCOUNT  =                    1",
         "TFIELDS =                    2", "TFORM1  = 'J'", "TFORM2  = 'J'", "END"},
        8 * 900'000'000ULL);
    const auto wide = afterEmptyPrimary(
        "wide.fits",
        {"XTENSION= 'BINTABLE'", "BITPIX  =                    8", "NAXIS   =                    2",
         "NAXIS1  =            200000000", "NAXIS2  =                    1",
         "PCOUNT  =                    0", "GCOUNT  =                    1",
         "TFIELDS =                    1", "TFORM1  = '200000000A'", "END"},
        200'000'000);
    const Case cases[] = {
        {"primary image", path.string(), "the HDU holds no table"},
        {"missing file", (folder / "missing.fits").string(), "Cannot open"},
        {"too many cells", huge.string() + "[1]", "exceed the limit of 10000000 cells"},
        {"too wide a column", wide.string() + "[1]", "column 1 is 200000000 characters wide"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        LogCapture log;
        const auto table = FITSTable::withPath(test.path);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->rowCount(), 0);
        EXPECT_EQ(table->columnCount(), 0);
        EXPECT_TRUE(table->names().empty());
        EXPECT_TRUE(table->data().empty());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains(test.reason)) << log.lines()[0];
    }
}

// The library formats a column's numbers by its display format (TDISPn), as a
// printf format made of its text, and takes the column's display width from it.
// A width beyond 32 bits, which the library reports negative (it then aborted
// in its formatting), and any text that is not one of the standard's formats
// with fields of at most 3 digits (a conversion that reads a pointer, "ES" and
// "s", or writes through one, "n"; a precision of billions of digits, which kept
// it busy past 10 s of processor time) refuse the table with the column and the reason
// before a cell is read. A table without a format, with an empty one or with
// one of the standard's forms loads.
TEST(FITSTable, DisplayFormatsTheLibraryCannotBeTrustedWithAreRefused) {
    TemporaryDirectory folder;
    struct Case {
        const char* form;
        std::string display;
        std::string reason;
    };
    const std::string notStandard =
        "is not one of the display formats Aw, Lw, Iw.m, Bw.m, Ow.m, Zw.m, Fw.d, Ew.dEe, "
        "Gw.dEe, Dw.dEe";
    const Case cases[] = {
        {"J", "I2147483648", "column 1 has a display width of -2147483648"},
        {"D", "I" + std::string(60, '9'), "column 1 has a display width of -1"},
        {"E", "F2147483648.3", "column 1 has a display width of -2147483648"},
        {"J", "I99999", "column 1: TDISP1 = 'I99999' has a field of more than 3 digits"},
        {"D", "F10.2147483647",
         "column 1: TDISP1 = 'F10.2147483647' has a field of more than 3 digits"},
        {"E", "ES12.4", "column 1: TDISP1 = 'ES12.4' " + notStandard},
        {"C", "EN12.4", "column 1: TDISP1 = 'EN12.4' " + notStandard},
        {"D", "Fn", "column 1: TDISP1 = 'Fn' " + notStandard},
        {"J", "I10s", "column 1: TDISP1 = 'I10s' " + notStandard},
        {"J", "I10.", "column 1: TDISP1 = 'I10.' " + notStandard},
        {"J", "I10E2", "column 1: TDISP1 = 'I10E2' " + notStandard},
        {"J", "", ""},
        {"J", " ", ""},
        {"D", "  e12.4E3", ""},
        {"D", "D12.4E3", ""},
        {"D", "G10.3E2", ""},
    };
    std::vector<std::string> tables;
    std::vector<std::function<bool()>> loads;
    for (const Case& test : cases) {
        const auto path = folder / ("display" + std::to_string(tables.size()) + ".fits");
        ASSERT_TRUE(writeOneColumn(path, BINARY_TBL, test.form, test.display));
        const std::string table = path.string() + "[1]";
        tables.push_back(table);
        loads.push_back([table] { return FITSTable::withPath(table)->columnCount() != 0; });
    }
    const std::vector<fitstest::ChildLoad> children = fitstest::loadEachInChild(loads);
    for (size_t index = 0; index < children.size(); ++index) {
        const Case& test = cases[index];
        const fitstest::ChildLoad& child = children[index];
        const std::string& table = tables[index];
        SCOPED_TRACE(test.display);
        EXPECT_EQ(child.fault, "");
        if (!child.fault.empty()) {
            continue;
        }
        if (test.reason.empty()) {
            EXPECT_TRUE(child.loaded) << child.firstLine();
            continue;
        }
        EXPECT_FALSE(child.loaded);
        EXPECT_EQ(child.log.size(), 1u);
        EXPECT_NE(
            child.firstLine().find("Cannot read FITS table " + table + ": refused: " + test.reason),
            std::string::npos)
            << child.firstLine();
    }
}

// Whatever a valid display format says, a cell is read into room for all the
// library writes: fixed widths wider than the format (64-bit integers, bits),
// the null text in a string column narrower than it, an ASCII table's field as
// it stands, numbers of hundreds of digits. The marked cases wrote past the
// buffer sized from the display width.
TEST(FITSTable, CellsHaveRoomForWhatTheLibraryWrites) {
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        int tableType;
        const char* form;
        const char* display;
        std::string first;  // what the first cell holds, the second
        std::string second;
    };
    const Case cases[] = {
        {"64-bit integers in 2 characters (wrote 20)", BINARY_TBL, "K", "I2", "-12345", "7"},
        {"bits in 2 characters", BINARY_TBL, "1X", "I2", "10000000", "00000000"},
        {"an empty cell of one character", BINARY_TBL, "1A", "", "a", "NULL"},
        {"an empty cell of two characters in one", BINARY_TBL, "2A", "A1", "a", "NULL"},
        {"an ASCII field of 3000 characters in 5 (wrote 3000)", ASCII_TBL, "I3000", "I5", "-12346",
         "7"},
        {"an ASCII field wider than the longest number's text", ASCII_TBL, "I5000", "I5", "-12346",
         "7"},
        {"a number of 999 digits", BINARY_TBL, "D", "F999.999", "-12345.677999", "7.000000"},
        {"complex numbers of 300 characters each", BINARY_TBL, "C", "F300.3", "-12345.678",
         "0.000"},
        {"a number in fewer characters than it needs", BINARY_TBL, "J", "I3", "***", "  7"},
    };
    std::vector<std::function<bool()>> loads;
    for (const Case& test : cases) {
        const auto path = folder / ("cells" + std::to_string(loads.size()) + ".fits");
        ASSERT_TRUE(writeOneColumn(path, test.tableType, test.form, test.display));
        const std::string table = path.string() + "[1]";
        loads.push_back([table, first = test.first, second = test.second] {
            const auto read = FITSTable::withPath(table);
            const auto& cells = read->data().at("V");
            return read->rowCount() == 2 && cells[0].find(first) != std::string::npos &&
                   cells[1].find(second) != std::string::npos;
        });
    }
    const std::vector<fitstest::ChildLoad> children = fitstest::loadEachInChild(loads);
    for (size_t index = 0; index < children.size(); ++index) {
        SCOPED_TRACE(cases[index].name);
        const fitstest::ChildLoad& child = children[index];
        EXPECT_EQ(child.fault, "");
        if (!child.fault.empty()) {
            continue;
        }
        EXPECT_TRUE(child.loaded);
        EXPECT_TRUE(child.log.empty()) << child.firstLine();
    }
}
