#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/FITSStructure.h"

// Where the columns of a binary table lie in its rows, and where the arrays that
// its P and Q columns keep in the heap lie, as the check reads them. The check
// reads the descriptors of a tile-compressed image's tiles through these, and the
// fuzz target fits_split lists them against CFITSIO's own column account, so the
// check's rows and the library's must agree byte for byte.
namespace fits {

// One column of a binary table as it lies in a row.
struct ColumnPlace {
    int64_t offset = 0;  // bytes from the row's start
    int64_t width = 0;   // bytes in the row
    int64_t repeat = 0;
    char type = 0;  // the type letter: L, X, B, I, J, K, A, E, D, C, M, P or Q
    // An array in the heap (P or Q): the bytes of each of its descriptor's two
    // fields, 4 or 8 (0 for any other column), and of one of its elements (0
    // for bits, 8 to a byte).
    int descriptorField = 0;
    int64_t elementBytes = 0;
};

// The columns of a binary table from their TFORMn values (the text inside the
// quotes without the blanks at its end, `forms[n - 1]` for column n), each
// after those before it, as CFITSIO lays them out (fitscore.c, where it parses
// TFORMn and sums the columns' widths): a format is read after the blanks at
// its start and in upper case. A problem when a format is one the library does
// not lay a table out by (it then refuses the table).
std::optional<std::string> binaryColumnLayout(const std::vector<std::string>& forms,
                                              std::vector<ColumnPlace>& places);

// The bytes of an array of `count` elements of the column in the heap.
int64_t arrayBytes(const ColumnPlace& place, int64_t count);

// A binary table's data as the check splits it, in bytes from where its data
// begins: `rows` rows of `rowBytes` bytes, and a heap from `heapStart` to
// `heapEnd`.
struct TableData {
    int64_t rowBytes = 0;
    int64_t rows = 0;
    int64_t heapStart = 0;
    int64_t heapEnd = 0;
};

// Whether an array of `count` elements of the column that begins `offset`
// bytes into the heap lies inside it, as a descriptor says.
bool arrayInsideHeap(const ColumnPlace& place, int64_t count, int64_t offset,
                     const TableData& table);

// A descriptor whose array does not lie inside the heap: column `column` (1 is
// the first), row `row` (1 is the first), as its fields read.
struct ArrayOutside {
    int column = 0;
    int64_t row = 0;
    int64_t count = 0;
    int64_t offset = 0;
};

// The first descriptor, column by column and in each row by row, of the P and
// Q columns, read from the table's rows at `dataStart` in the file where
// `places` lays them out, whose array does not lie inside the heap; nothing
// when every one does. Descriptors beyond `fileSize` are not read. The rows
// are read in blocks of whole rows.
std::optional<ArrayOutside> firstArrayOutsideHeap(const ByteReader& read, uint64_t dataStart,
                                                  uint64_t fileSize, const TableData& table,
                                                  const std::vector<ColumnPlace>& places);

}  // namespace fits
