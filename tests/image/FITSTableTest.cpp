#include <gtest/gtest.h>

#include "image/FITSTable.h"
#include "support/Log.h"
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
