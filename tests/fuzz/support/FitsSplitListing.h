#pragma once

// The two views of a FITS file that the fuzz target fits_split compares: the
// header check's split (fits::splitFile) and what CFITSIO reads of the same file,
// each written as one listing per HDU:
//
//   HDU <n>: type <t>, compressed <0|1>, header at <h>, data at <d>, next HDU at <e>
//   | <card>                        one per card the library counts
//   = <type> <KEYWORD> <value>      one per keyword the check interprets there
//   # column <n>: name '<TTYPEn>', format '<TFORMn>', scale <TSCALn>,
//     zero <TZEROn>, null <TNULLn>[, start <TBCOLn>][, at <offset>, width <bytes>]
//                                     one per column of a table
//   # heap at <bytes>                 in a binary table (a compressed image's too)
//   # arrays outside the heap (to byte <end>): <none | column <n> row <r>>
//                                     in a binary table the check can lay out
//   # layout: <problem>               in one it cannot (the library refuses it)
//
// The first line holds the library's HDU type (IMAGE_HDU for a tile-compressed
// image too), whether it is a tile-compressed image (fits_is_compressed_image),
// and where its header and data begin and its data end (fits_get_hduaddrll).
// The cards are the header's, END and the blank cards just before it left out as
// the library leaves them out (fuzz::libraryBlank). A value line stands for each
// keyword that the check interprets in an HDU of any kind (fits::interpretedKeyword)
// and of which a card stands in the header: on the check's side the value of
// every such card (distinct values joined by " | "), on the library's the value it
// reads for the keyword (fits_read_key in that type). So a keyword held twice
// with two values, or a card the library reads otherwise than its text says,
// makes the listings differ. The column lines hold what the library keeps of
// each column of a table once it has read the header (its own record of the
// column's name, format, scale, zero, null value and, in an ASCII table, first
// character, and where the heap begins), and on the check's side the same from
// the cards under the names the library reads them by (fits::interpretedName):
// a column keyword the library takes under another name than the check (TFORM01
// for TFORM1) makes them differ. In a binary table each column line also holds
// where the column lies in the row: on the library's side its own byte offset
// (and the next column's, or the row's end), on the check's the layout the
// check reads tile descriptors by (fits::binaryColumnLayout); and the arrays
// line names the first array of a P or Q column, column by column and row by
// row, that does not lie inside the heap as the check split it (from THEAP,
// else the rows' end, to NAXIS1 x NAXIS2 + PCOUNT): on the library's side as
// its own descriptors (fits_read_descriptll) place them from where it keeps
// the heap, on the check's as the check reads them by its layout.
//
// The library's side runs in a child process: it opens the file as the image
// reader opens it (fits::openForReading) at its first HDU, lists that HDU, and
// moves to the next (fits_movrel_hdu) only while each HDU's listing is the
// check's, so the library never parses a header past the first HDU it reads
// otherwise.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/FITSKeywords.h"

namespace fuzz {

using HduListings = std::vector<std::string>;

// The check's split of a file: a listing per HDU and the kind it takes it for.
struct CheckedSplit {
    HduListings listings;
    std::vector<fits::HduKind> kinds;
};

// The check's split of the bytes, or nothing when the check refuses them.
std::optional<CheckedSplit> checkedSplit(std::string_view bytes);

// What the library's side is asked: the file at `path`, against the check's
// listings.
std::string libraryRequest(const std::string& path, const HduListings& checked);

// The library's listing of the requested file, HDU by HDU, then a line that says
// how it ends: "ends" when the library finds no HDU after them, "refuses:
// <status>" when it cannot read the next one (or the first), "fails: <status>"
// when it cannot list one that it has read, "stops" after the first HDU whose
// listing is not the check's. Calls CFITSIO: run it in a child process.
std::string libraryListing(const std::string& request);

// How the library's listing differs from the check's split, when it does.
// `signature` names what differs in words alone (no offsets, no values, keyword
// indices as "n"), `reason` says it of the HDU by number.
struct Difference {
    std::string signature;
    std::string reason;
};

// Compares the library's listing (libraryListing's answer) with the check's
// split. The library may refuse an HDU that the check passed (a table without
// one of its TFORMn cards, say), after which it reads nothing of it nor of what
// follows; every HDU that it does read must be the check's, and it must find no
// other.
std::optional<Difference> compareListings(const CheckedSplit& checked, const std::string& library);

}  // namespace fuzz
