#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "image/FITSKeywords.h"

// A check of a FITS file's structure made before CFITSIO sees the file. CFITSIO
// trusts the counts in a header: it crashes on some (a header of more than a
// hundred axes, a compressed image whose tile or image size is 0, a compression
// block size of 0) and reads outside its buffers on others (a dither seed outside
// 1 ... 10000). The check walks every HDU the way the library will, reading each
// header as 80-column cards in 2880-byte blocks and skipping the data its
// mandatory keywords declare.
//
// One split. Every rule below reads the split this walk makes (fits::splitFile
// tells it to a visitor), and the walk splits the file where the library does:
//   - a header begins where the library looks for the next one (the first
//     header at the start of the file, each later one after the data, in whole
//     blocks, that the header before it declares), and is an HDU when its first
//     card begins with SIMPLE or XTENSION, the columns the library reads there;
//     an extension's kind is the library's reading of the name in its XTENSION
//     card (fits::extensionName: blanks at its start are skipped);
//   - every card is named by the library's own rule (fits::keywordName, which
//     says where that rule comes from), one function for the whole check: the
//     same name for the mandatory keywords at their places and for END, and,
//     upper case, for every keyword looked up by name;
//   - a header ends at the first card the library takes for END by that rule.
//     Only END followed by blanks is accepted there: any other such card ("END=
//     1", "END =", END and a NUL, "HIERARCH END = 1") refuses the file, so no
//     card that the library might end a header at is ever read past;
//   - a byte outside printable ASCII where it could change the name the library
//     takes a card by (columns 1 to 10, a HIERARCH keyword up to its "=") refuses
//     the file (fits::nameBytesProblem): the library sees a card as a C string, so
//     a NUL there cuts the name short. Elsewhere in a card that neither the
//     library nor the reader interprets (a comment, a camera's own string) such a
//     byte is left alone; in a card they interpret it refuses the file
//     (fits::cardProblem);
//   - CONTINUE, COMMENT and HISTORY cards are cards like any other: the library
//     joins CONTINUE cards only to a long string it asks for, and reads the
//     structural keywords tried (XTENSION, TFORMn, ZCMPTYPE) as single cards.
// So the library ends each header at the card the check ended it at, finds the
// data where the check found it and the next header where the check read it: it
// cannot read a header, or a card, that the check did not. The loader holds the
// library to this at run time, HDU by HDU (fits::libraryViewProblem), and the
// fuzz target fits_split on every file the check passes.
//
// On that split the check refuses:
//   - a header that does not begin with SIMPLE (first HDU) or XTENSION (later
//     ones) followed by BITPIX and NAXIS, NAXIS1 ... in that order (then, in an
//     extension, PCOUNT, GCOUNT and, in a table, TFIELDS), or has no END;
//   - a BITPIX other than 8, 16, 32, 64, -32 or -64;
//   - NAXIS outside 0 ... 999, an image (or compressed image) of more than 3
//     axes, a table of other than 2, an axis below 0;
//   - PCOUNT below 0, GCOUNT other than 1 (except random groups), a non-zero
//     PCOUNT of an image, TFIELDS outside 0 ... 999;
//   - an image extension right after a tile-compressed image whose XTENSION is
//     not IMAGE or IUEIMAGE as written (' IMAGE', an unknown name): the library
//     takes such an extension for an image by a guess, and then reads its size
//     from a flag and numbers it keeps of the compressed image before it;
//   - random groups outside the primary HDU: the library takes every image HDU
//     of NAXIS1 = 0 and GROUPS = T for groups and sizes their data by GCOUNT
//     and PCOUNT, where the standard has them in the primary HDU only;
//   - in a binary table (a compressed image's too), a THEAP before the rows'
//     end (NAXIS1 x NAXIS2) or past the data's end (NAXIS1 x NAXIS2 + PCOUNT):
//     the standard lets the heap begin after a gap that PCOUNT counts, and the
//     library, which ends the data THEAP + PCOUNT bytes after its start, reads
//     such a heap where the standard has it; the check takes the next HDU to
//     begin where the library looks for it, after THEAP + PCOUNT bytes;
//   - a data size beyond 2^62 bytes, or beyond the bytes that follow the header
//     in the file (a truncated file; only the padding of a last block may be
//     missing);
//   - in a compressed image: ZBITPIX as BITPIX above, an image or tile axis
//     below 1, a tile of more than maxTilePixels pixels (the library allocates
//     for a whole tile, even one larger than the image), a table of other than
//     one row per tile, a BLOCKSIZE below 1, in a Rice-compressed one a first
//     ZVAL (the library's block size, whatever ZNAME1 says) outside
//     1 ... 2^31 - 1, a ZDITHER0 outside 1 ... 10000, a tile whose descriptor
//     points outside the table's heap (the columns laid out in the rows as the
//     library lays them out, fits::binaryColumnLayout);
//   - two cards of a keyword that the library or the reader interprets
//     (fits::interpretedKeyword), named as the library names them
//     (fits::interpretedName: TFORM01 and TFORM+1 are TFORM1, THEAPX is THEAP),
//     with different values (a string's blanks at
//     its end do not count), with both cards in the reason: the library looks
//     a keyword up from where it stands in the header, or takes the last card
//     that holds it, the check and the reader from elsewhere; and a header of
//     more than 16,384 such keywords;
//   - a value of one of these keywords of more than 18 digits.
// Before any of these rules reads a value, every card that the library or the
// image reader interprets in an HDU of any kind must be in the standard form and
// hold a value of its type (fits::cardProblem): a header that passes has
// nothing the library would parse differently, whatever kind it takes the HDU
// for.
// Whatever follows the last HDU that does not begin with XTENSION is ignored, as
// CFITSIO ignores it. Besides the headers the check reads only the descriptors
// of compressed tiles: the compressed bytes themselves are examined by
// fits::TileGate before the library decodes them, and each array the library
// reads from a heap (a tile, a variable-length cell) is held to the heap of this
// split by the library's own descriptor first (fits::libraryArrayProblem).
namespace fits {

inline constexpr size_t kBlockBytes = 2880;

// Fills `size` bytes at `offset`; false when they cannot all be read.
using ByteReader = std::function<bool(uint64_t offset, char* out, size_t size)>;

// One HDU as the check splits the file: its header's cards are the `cardCount`
// cards of 80 bytes from `headerStart` on, END not counted; its data begins at
// `dataStart` (the block after END) and holds `dataBytes` bytes, padded to whole
// blocks, after which the next HDU begins.
//
// A binary table's (or a compressed image's) heap lies from `heapStart` to
// `heapEnd`, in bytes from `dataStart`: from THEAP (the rows' end without it)
// to the rows' end plus PCOUNT, where the standard ends the data; `dataBytes`
// is THEAP + PCOUNT, where the library ends it (the same when the heap follows
// the rows). Any other HDU has no heap (both 0).
struct HduExtent {
    uint64_t headerStart = 0;
    uint64_t cardCount = 0;
    uint64_t dataStart = 0;
    uint64_t dataBytes = 0;
    HduKind kind = HduKind::primaryImage;
    uint64_t heapStart = 0;
    uint64_t heapEnd = 0;

    // Where the data ends in whole blocks: where the next HDU begins.
    uint64_t dataEnd() const {
        return dataStart + (dataBytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    }
};

// Called with each HDU, in file order, once its header has passed the check.
using HduVisitor = std::function<void(const HduExtent&)>;

// Checks the file of `fileSize` bytes that `read` gives, HDU by HDU, and tells
// `visit` (when given) of each HDU it has checked: the split that every rule
// reads. Returns why the file must not be handed to the library, or nothing
// when it may; the HDUs visited before a refusal are not to be trusted.
std::optional<std::string> splitFile(const ByteReader& read, uint64_t fileSize,
                                     int64_t maxTilePixels, const HduVisitor& visit);

// splitFile without a visitor.
std::optional<std::string> structuralProblem(const ByteReader& read, uint64_t fileSize,
                                             int64_t maxTilePixels);

// A reader of a file held in memory; the bytes must outlive it.
ByteReader memoryReader(std::string_view bytes);

}  // namespace fits
