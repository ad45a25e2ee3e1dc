#pragma once

#include <fitsio.h>

#include <cstdint>
#include <optional>
#include <string>

#include "image/FITSStructure.h"

// The arrays that CFITSIO reads from a binary table's heap (the tiles of a
// compressed image, the cells of a P or Q column), held to the heap as the check
// split the file before the library reads one. The library finds an array by its
// descriptor in the table's row, at the place in the row its own column account
// gives, from where it keeps the heap: whatever the check read of the same
// table, each array is placed here as the library places it (fits_read_descriptll)
// and must lie inside the heap of the split (fits::HduExtent), so the library
// reads no byte of the file for a tile or a cell that lies outside it.
namespace fits {

// An array as the library's descriptor gives it: its elements and where it
// begins, in bytes from the heap's start.
struct LibraryArray {
    int64_t count = 0;
    int64_t offset = 0;
    // The library's status when it could not read the descriptor (the row's
    // bytes, in a last block cut short, say), 0 when it read it.
    int unreadable = 0;
};

// Reads the library's descriptor of column `column`, row `row` (both from 1) of
// its current HDU, a binary table whose split is `split`, into `array`. Why the
// array must not be read ("its array of 10 elements at heap byte 5748 lies outside
// the heap of 182 bytes", or the library's failure to read the descriptor), or
// nothing when it lies inside the heap. `elementBytes` is the bytes of one
// element, 0 for bits (8 to a byte).
std::optional<std::string> libraryArrayProblem(fitsfile* file, int column, int64_t row,
                                               int64_t elementBytes, const HduExtent& split,
                                               LibraryArray& array);

// The bytes of one element of a column of this type code (as fits_get_coltypell
// gives it, negative for an array in the heap): 0 for bits.
int64_t elementBytesOfType(int typeCode);

}  // namespace fits
