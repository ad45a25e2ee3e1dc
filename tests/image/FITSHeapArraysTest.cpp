// Every array CFITSIO reads from a binary table's heap (a compressed image's
// tile, a cell of a P or Q column) lies inside the heap as the check split the
// file: the check lays a table's columns out in their rows as the library does,
// and the library's own descriptor of each tile and cell is held to the split's
// heap before the library reads it. A heap after a gap that PCOUNT counts is read
// where the standard has it, and the next HDU where the library looks for it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/FITSColumns.h"
#include "image/FITSImage.h"
#include "image/FITSTable.h"
#include "image/FITSTileGate.h"
#include "support/Log.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/image/LibraryViewFiles.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

void bigEndian(std::string& out, long long value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xff);
    }
}

std::string bigEndianDouble(double value) {
    long long bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::string out;
    bigEndian(out, bits, 8);
    return out;
}

// 16 x 8 16-bit samples of `value`, in file order.
std::string samples(int value) {
    std::string out;
    for (int pixel = 0; pixel < 16 * 8; ++pixel) {
        bigEndian(out, value, 2);
    }
    return out;
}

// An empty primary HDU, then a GZIP_1 16 x 8 image in one tile whose table has a
// column of one 32-bit integer, its format written `integerForm`, ahead of
// COMPRESSED_DATA; the tile's own gzip member of 1s in the heap, padded to 182
// bytes. The row's integer is 1 and its descriptor points 5,748 bytes into the
// heap, where the next HDU's data begins: a gzip member of 777s. A check that
// takes '1j' for no bytes reads the integer and the descriptor's count as the
// descriptor, (1, 46), inside the heap.
std::string tileBeyondTheHeapFile(const std::string& integerForm) {
    const std::string elsewhere = fitstest::gzipMember(samples(777));
    std::string heap = fitstest::gzipMember(samples(1));
    heap.resize(182, '\0');
    std::string row;
    bigEndian(row, 1, 4);
    bigEndian(row, static_cast<long long>(elsewhere.size()), 4);
    bigEndian(row, 5748, 4);
    const std::string table = fitstest::headerBytes({
        "XTENSION= 'BINTABLE'",
        fitstest::numberCard("BITPIX", 8),
        fitstest::numberCard("NAXIS", 2),
        fitstest::numberCard("NAXIS1", 12),
        fitstest::numberCard("NAXIS2", 1),
        fitstest::numberCard("PCOUNT", static_cast<long long>(heap.size())),
        fitstest::numberCard("GCOUNT", 1),
        fitstest::numberCard("TFIELDS", 2),
        "TTYPE1  = 'EXTRA'",
        "TFORM1  = '" + integerForm + "'",
        "TTYPE2  = 'COMPRESSED_DATA'",
        "TFORM2  = '1PB'",
        "ZIMAGE  =                    T",
        fitstest::numberCard("ZBITPIX", 16),
        fitstest::numberCard("ZNAXIS", 2),
        fitstest::numberCard("ZNAXIS1", 16),
        fitstest::numberCard("ZNAXIS2", 8),
        fitstest::numberCard("ZTILE1", 16),
        fitstest::numberCard("ZTILE2", 8),
        "ZCMPTYPE= 'GZIP_1'",
        "END",
    });
    const std::string next = fitstest::headerBytes(
        {"XTENSION= 'IMAGE'", fitstest::numberCard("BITPIX", 8), fitstest::numberCard("NAXIS", 1),
         fitstest::numberCard("NAXIS1", static_cast<long long>(elsewhere.size())),
         fitstest::numberCard("PCOUNT", 0), fitstest::numberCard("GCOUNT", 1), "END"});
    return fitstest::emptyPrimary() + table + fitstest::dataBytes(row + heap) + next +
           fitstest::dataBytes(elsewhere);
}

// A binary table of two rows of a 1QD cell and a double (123.456 in the second
// row), its heap two doubles (1.5 and 2.5) after the rows. The second row's
// cell points at heap byte `secondOffset`: -8 is the second row's own double.
std::string qCellsFile(long long secondOffset) {
    std::string rows;
    for (const long long offset : {0LL, secondOffset}) {
        bigEndian(rows, 1, 8);
        bigEndian(rows, offset, 8);
        rows += bigEndianDouble(offset == 0 ? 0.5 : 123.456);
    }
    const std::string heap = bigEndianDouble(1.5) + bigEndianDouble(2.5);
    return fitstest::emptyPrimary() +
           fitstest::headerBytes(
               {"XTENSION= 'BINTABLE'", fitstest::numberCard("BITPIX", 8),
                fitstest::numberCard("NAXIS", 2), fitstest::numberCard("NAXIS1", 24),
                fitstest::numberCard("NAXIS2", 2), fitstest::numberCard("PCOUNT", 16),
                fitstest::numberCard("GCOUNT", 1), fitstest::numberCard("TFIELDS", 2),
                "TTYPE1  = 'CELL'", "TFORM1  = '1QD(1)'", "TTYPE2  = 'OTHER'", "TFORM2  = '1D'",
                "END"}) +
           fitstest::dataBytes(rows + heap);
}

// A 4 x 4 16-bit primary image, then a binary table of two rows of a 1PJ cell
// whose heap begins `gap` bytes after the rows, at THEAP, PCOUNT counting the
// gap: the cells hold 7 and 9. The library ends the table's data after THEAP +
// PCOUNT bytes, past the standard's end, and past the file's end when the gap
// takes the table's data into another block.
std::string heapAfterAGapFile(long long gap) {
    std::string image;
    for (int pixel = 0; pixel < 16; ++pixel) {
        bigEndian(image, pixel, 2);
    }
    std::string rows;
    bigEndian(rows, 1, 4);
    bigEndian(rows, 0, 4);
    bigEndian(rows, 1, 4);
    bigEndian(rows, 4, 4);
    std::string heap;
    bigEndian(heap, 7, 4);
    bigEndian(heap, 9, 4);
    return fitstest::headerBytes(
               {"SIMPLE  =                    T", fitstest::numberCard("BITPIX", 16),
                fitstest::numberCard("NAXIS", 2), fitstest::numberCard("NAXIS1", 4),
                fitstest::numberCard("NAXIS2", 4), "EXTEND  =                    T", "END"}) +
           fitstest::dataBytes(image) +
           fitstest::headerBytes(
               {"XTENSION= 'BINTABLE'", fitstest::numberCard("BITPIX", 8),
                fitstest::numberCard("NAXIS", 2), fitstest::numberCard("NAXIS1", 8),
                fitstest::numberCard("NAXIS2", 2), fitstest::numberCard("PCOUNT", gap + 8),
                fitstest::numberCard("GCOUNT", 1), fitstest::numberCard("TFIELDS", 1),
                "TTYPE1  = 'CELL'", "TFORM1  = '1PJ(1)'", fitstest::numberCard("THEAP", 16 + gap),
                "END"}) +
           fitstest::dataBytes(rows + std::string(static_cast<size_t>(gap), '\0') + heap);
}

// The cells' texts without the blanks the library pads numbers with.
std::vector<std::string> trimmed(std::vector<std::string> cells) {
    for (auto& cell : cells) {
        cell.erase(0, cell.find_first_not_of(' '));
    }
    return cells;
}

void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The check lays a binary table's columns out as the library does: a format read
// after its blanks and in upper case, the library's own type letters (U, V, W, S)
// among the standard's, an array's descriptor read as the library reads it.
TEST(FITSHeapArrays, ColumnsLieInTheRowWhereTheLibraryPutsThem) {
    struct Case {
        std::vector<std::string> forms;
        // The last column's offset, width and descriptor field, or the problem.
        long long offset;
        long long width;
        int descriptorField;
        std::string problem;
    };
    const Case cases[] = {
        {{"1J", "1PB"}, 4, 8, 4, ""},
        {{"1j", "1PB"}, 4, 8, 4, ""},
        {{"2e", "3a", "1Pb(40)"}, 11, 8, 4, ""},
        {{" 1J", "1QD"}, 4, 16, 8, ""},
        {{"U", "V", "W", "S", "11X", "1PB"}, 17, 8, 4, ""},
        {{"2C", "2M", "1K"}, 48, 8, 0, ""},
        {{"01PB"}, 0, 8, 8, ""},
        {{"0PB"}, 0, 0, 4, ""},
        {{"1pb"}, 0, 0, 0, "TFORM1 = '1pb' is an array whose P or Q the library does not find"},
        {{" 1PB"}, 0, 0, 0, "TFORM1 = ' 1PB' is an array whose P or Q the library does not find"},
        {{"1J", "1Z"}, 0, 0, 0, "TFORM2 = '1Z' has no type the library reads"},
        {{"1J", ""}, 0, 0, 0, "TFORM2 = '' is blank"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.forms.back());
        std::vector<fits::ColumnPlace> places;
        const auto problem = fits::binaryColumnLayout(test.forms, places);
        EXPECT_EQ(problem.value_or(""), test.problem);
        if (!problem) {
            ASSERT_EQ(places.size(), test.forms.size());
            EXPECT_EQ(places.back().offset, test.offset);
            EXPECT_EQ(places.back().width, test.width);
            EXPECT_EQ(places.back().descriptorField, test.descriptorField);
        }
    }
}

// A tile whose descriptor, where the library reads it, points past the heap into
// the next HDU is refused, loaded as [1], whether its integer column ahead is
// written '1j' or '1J'. Before, the check took '1j' for no bytes and read the
// tile's descriptor four bytes early, and the tile gate checked only its
// length: the image loaded as 16 x 8 pixels of 777 from the next HDU.
TEST(FITSHeapArrays, ATileOutsideTheHeapIsRefused) {
    TemporaryDirectory folder;
    const auto path = folder / "tile.fits";
    for (const char* form : {"1j", "1J"}) {
        SCOPED_TRACE(form);
        write(path, tileBeyondTheHeapFile(form));
        LogCapture log;
        EXPECT_EQ(FITSImage::withPath(path.string() + "[1]"), nullptr);
        EXPECT_TRUE(log.contains("refused: header of HDU 1: tile 1 lies outside the heap"))
            << (log.lines().empty() ? "" : log.lines()[0]);
    }
}

// The tile gate holds the library's own descriptor to the heap of the split it is
// given, whatever the check read: with the split of the honest layout, the tile
// that the library finds 5,748 bytes into a 182-byte heap is refused before its
// bytes are read.
TEST(FITSHeapArrays, TheTileGateHoldsTheLibrarysDescriptorToTheSplitsHeap) {
    TemporaryDirectory folder;
    const auto path = folder / "tile.fits";
    write(path, tileBeyondTheHeapFile("1j"));
    const fitstest::OpenImage open(path, 2);
    ASSERT_NE(open.file, nullptr);
    fits::HduExtent split;
    split.kind = fits::HduKind::compressedImage;
    split.headerStart = 2880;
    split.dataStart = 5760;
    split.dataBytes = 12 + 182;
    split.heapStart = 12;
    split.heapEnd = 12 + 182;
    fits::TileGate gate(open.file, split, 1);
    ASSERT_FALSE(gate.problem()) << *gate.problem();
    EXPECT_FALSE(gate.checkAll());
    const std::string elsewhere = std::to_string(fitstest::gzipMember(samples(777)).size());
    EXPECT_EQ(gate.problem().value_or(""), "tile 1: its array of " + elsewhere +
                                               " elements at heap byte 5748 lies outside the "
                                               "heap of 182 bytes");
}

// A Q cell whose offset points before the heap, into the rows, refuses the
// table with the cell named; before, the cell read the second row's other
// column (123.456). The same table with the cell inside the heap reads it.
TEST(FITSHeapArrays, ACellOutsideTheHeapRefusesTheTable) {
    TemporaryDirectory folder;
    const auto path = folder / "cells.fits";
    write(path, qCellsFile(8));
    const auto table = FITSTable::withPath(path.string() + "[1]");
    ASSERT_EQ(table->columnCount(), 2);
    EXPECT_EQ(trimmed(table->data().at("CELL")),
              (std::vector<std::string>{"1.50000000000000", "2.50000000000000"}));

    write(path, qCellsFile(-8));
    LogCapture log;
    const auto refused = FITSTable::withPath(path.string() + "[1]");
    EXPECT_EQ(refused->columnCount(), 0);
    EXPECT_EQ(refused->rowCount(), 0);
    EXPECT_TRUE(
        log.contains("refused: column 1 row 2: its array of 1 elements at heap byte -8 "
                     "lies outside the heap of 16 bytes"))
        << (log.lines().empty() ? "" : log.lines()[0]);
}

// A table whose last block is cut short after its data, as some writers leave
// it, keeps its columns: the cells whose descriptors the library cannot read
// there are empty, and counted in the log, as any cell it cannot read; only a
// descriptor it reads that places the array outside the heap refuses the table.
TEST(FITSHeapArrays, ACellWhoseDescriptorCannotBeReadIsEmpty) {
    TemporaryDirectory folder;
    const auto path = folder / "cells.fits";
    std::string bytes = qCellsFile(8);
    // The rows and the heap, 64 bytes, without the rest of their block.
    bytes.resize(bytes.size() - fits::kBlockBytes + 64);
    write(path, bytes);
    LogCapture log;
    const auto table = FITSTable::withPath(path.string() + "[1]");
    ASSERT_EQ(table->columnCount(), 2) << (log.lines().empty() ? "" : log.lines()[0]);
    // The library cannot read the first row's descriptor from the block cut short.
    EXPECT_EQ(table->data().at("CELL").at(0), "");
    EXPECT_FALSE(log.contains("refused"));
}

// A heap that begins after a gap, as the standard allows, is read from THEAP:
// the primary image loads and the table's cells are the heap's, whether the
// library's end of the data lies in the table's last block or past the file's
// end. Before, both were refused as a whole.
TEST(FITSHeapArrays, AHeapAfterAGapIsReadWhereTheStandardHasIt) {
    TemporaryDirectory folder;
    const auto path = folder / "gap.fits";
    for (const long long gap : {8LL, 2880LL}) {
        SCOPED_TRACE(gap);
        write(path, heapAfterAGapFile(gap));
        LogCapture log;
        const auto image = FITSImage::withPath(path.string());
        ASSERT_NE(image, nullptr) << (log.lines().empty() ? "" : log.lines()[0]);
        EXPECT_EQ(image->width(), 4);
        EXPECT_EQ(image->hduCount(), 2);
        const auto table = FITSTable::withPath(path.string() + "[1]");
        ASSERT_EQ(table->columnCount(), 1) << (log.lines().empty() ? "" : log.lines()[0]);
        EXPECT_EQ(trimmed(table->data().at("CELL")), (std::vector<std::string>{"7", "9"}));
    }
}

// An ASCII table's null value longer than the 17 characters the library keeps
// of it is refused: before, a cell equal to its first 17 characters read as
// null.
TEST(FITSHeapArrays, AnAsciiNullValueLongerThanTheLibraryKeepsIsRefused) {
    TemporaryDirectory folder;
    const auto path = folder / "ascii.fits";
    const auto file = [](const std::string& null) {
        return fitstest::emptyPrimary() +
               fitstest::headerBytes(
                   {"XTENSION= 'TABLE'", fitstest::numberCard("BITPIX", 8),
                    fitstest::numberCard("NAXIS", 2), fitstest::numberCard("NAXIS1", 20),
                    fitstest::numberCard("NAXIS2", 1), fitstest::numberCard("PCOUNT", 0),
                    fitstest::numberCard("GCOUNT", 1), fitstest::numberCard("TFIELDS", 1),
                    "TTYPE1  = 'NAME'", fitstest::numberCard("TBCOL1", 1), "TFORM1  = 'A20'",
                    "TNULL1  = '" + null + "'", "END"}) +
               fitstest::dataBytes("ABCDEFGHIJKLMNOPQ   ");
    };
    write(path, file("ABCDEFGHIJKLMNOPQ"));
    EXPECT_EQ(FITSTable::withPath(path.string() + "[1]")->data().at("NAME"),
              std::vector<std::string>{"NULL"});

    write(path, file("ABCDEFGHIJKLMNOPQR"));
    LogCapture log;
    EXPECT_EQ(FITSTable::withPath(path.string() + "[1]")->columnCount(), 0);
    EXPECT_TRUE(
        log.contains("refused: header of HDU 1: a malformed card of TNULL1: its text "
                     "'ABCDEFGHIJKLMNOPQR' is longer than the 17 characters the library "
                     "keeps of it in an ASCII table"))
        << (log.lines().empty() ? "" : log.lines()[0]);
}

}  // namespace
