#pragma once

#include <fitsio.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/FITSStructure.h"

// A check of a tile-compressed image made before CFITSIO decodes its pixels.
// CFITSIO decodes each tile as its bytes say: a gzip stream cut short makes it
// loop for ever, one that inflates far past its tile makes it grow without
// bound, one that inflates to another size than its pixels' makes it take the
// samples for another type (and read through a null pointer for lossless
// 64-bit floating-point tiles), Rice codes that run past the tile's bytes or
// Rice samples of another width than the image's make it read outside its
// buffer, and more uncompressed samples than the tile has pixels make it write
// outside its buffer. The check reads the table through the library (keywords,
// descriptors and the tiles' bytes, which fits::structuralProblem has already
// bounded to the heap, and each tile's array is placed by the library's own
// descriptor inside the heap of the check's split, fits::libraryArrayProblem,
// before its bytes are read) and refuses:
//   - a compression other than RICE_1 (or its other name RICE_ONE), GZIP_1 and
//     GZIP_2; a ZBITPIX of 64, which the library has no decoder for;
//   - ZQUANTIZ 'NONE' in an integer image, and Rice-coded floating-point samples
//     that are not quantised (the library would take integers for
//     floating-point numbers);
//   - Rice-coded samples whose width (the second ZVAL, 4 bytes when absent or
//     when the second ZNAME is NOISEBIT) is not the image's: 1 byte for 8-bit
//     images, 2 for 16-bit, 4 for 32-bit and floating-point ones (quantised to
//     32-bit integers);
//   - a COMPRESSED_DATA or GZIP_COMPRESSED_DATA column that is not an array of
//     bytes in the heap, an UNCOMPRESSED_DATA column that is not an array of
//     numbers there, two columns of one of these names;
//   - tiles whose arrays that the library reads add up to more bytes than the
//     heap holds (PCOUNT): tiles may share bytes, but the library reads each
//     tile's bytes anew.
// Each tile's data is checked where the library takes it from, and must hold
// exactly the tile's pixels (fewer at the image's far edges, and a tile larger
// than the image holds only the image's pixels):
//   - COMPRESSED_DATA, when it holds anything: Rice codes that decode to the
//     pixels and end in the last byte (fits::structuralProblem has made sure
//     that the block size is at least 1), or exactly one whole gzip member that
//     inflates to exactly the pixels' bytes: 1, 2 or 4 bytes a sample for 8-,
//     16- and 32-bit images (8- and 16-bit samples also as 32-bit integers,
//     which the library converts), 4 for quantised floating-point samples, 4 or
//     8 for floating-point samples kept as they are (|ZBITPIX| / 8);
//   - else UNCOMPRESSED_DATA, when the table has that column: one number a
//     pixel;
//   - else GZIP_COMPRESSED_DATA (floating-point images only): exactly one whole
//     gzip member of |ZBITPIX| / 8 bytes a pixel;
//   - no data at all is refused.
// Only the tiles that hold the first `planes` planes are examined, as only those
// are read. The work is bounded by the size of the heap and the pixels of those
// tiles.
//
// The check comes in two parts, so that the tiles' data can be checked on
// another thread while the library decodes tiles already checked: what reads
// the table through the library (CompressedTable, on the thread that owns the
// file), and what looks at the bytes it fetched (tileArrayProblem, on any
// thread). fits::TileGate runs both as the image is read.
namespace fits {

inline constexpr int kTileAxes = 3;

// The axes of the image and of its tiles, and the tiles in table order (the first
// axis fastest).
struct TileGrid {
    int axes = 0;
    int64_t image[kTileAxes] = {1, 1, 1};
    int64_t tile[kTileAxes] = {1, 1, 1};

    int64_t tilesAlong(int axis) const { return (image[axis] + tile[axis] - 1) / tile[axis]; }

    // The pixels of tile `index` (0 is the first), smaller than a whole tile at
    // the image's far edges.
    int64_t pixelsOf(int64_t index) const;

    // The tiles that hold the first `planes` planes: the rows of the table to
    // read for them.
    int64_t tilesOfPlanes(int planes) const;
};

// How the tiles' data is coded, as the table's header says.
struct TileCoding {
    bool rice = false;
    int64_t bitpix = 0;
    int64_t blockSize = 0;
    int riceSampleBytes = 0;
    // The bytes of each sample that a gzip tile inflates to: the image's own
    // integers, quantised samples as 32-bit integers, kept ones as they are.
    int64_t gzipSampleBytes = 0;
};

// A tile's array as the library takes it, its bytes fetched: what is left to
// check is that they decode to exactly the tile's pixels.
struct TileArray {
    enum class Coding {
        Checked,  // nothing left: uncompressed samples, counted when fetched
        Rice,
        Gzip,
    };
    Coding coding = Coding::Checked;
    const char* column = "";
    int64_t pixels = 0;
    // What a gzip array must inflate to: exactly `inflated` bytes, or exactly
    // `alternative` bytes when that is not 0.
    int64_t inflated = 0;
    int64_t alternative = 0;
    // Where its bytes lie in the buffer they were fetched into.
    size_t offset = 0;
    size_t length = 0;
};

// The compressed table of the image at the current HDU of a file, read through
// the library on the thread that owns the file.
class CompressedTable {
  public:
    // Reads the table's header and finds its columns; a problem when the image
    // must not be decoded whatever its tiles hold. `split` is the check's split
    // of the HDU: every array that the library takes for a tile must lie inside
    // its heap.
    std::optional<std::string> open(fitsfile* file, const HduExtent& split, int planes);

    const TileGrid& grid() const { return grid_; }
    const TileCoding& coding() const { return coding_; }
    // The tiles to check: those of the planes given to open().
    int64_t tiles() const { return tiles_; }

    // Reads through the library the array that the library takes for tile
    // `index` and appends its bytes to `bytes`; the problem, when the tile is
    // refused before its bytes are decoded (an array that the library's own
    // descriptor places outside the split's heap, no data, more bytes than the
    // heap has left, uncompressed samples of another count). Tiles are fetched in
    // table order, each once: the heap's bytes are counted as they are taken.
    std::optional<std::string> fetch(int64_t index, std::vector<unsigned char>& bytes,
                                     TileArray& array);

  private:
    bool fail(std::string problem);
    bool readNumber(const std::string& keyword, int64_t fallback, int64_t& value);
    bool readHeader();
    bool readQuantization();
    bool readRiceParameters();
    struct Column {
        int number = 0;  // 0 when the table has none of this name
        int64_t elementBytes = 1;
        explicit operator bool() const { return number != 0; }
    };
    bool findColumn(const char* name, std::initializer_list<int> types, Column& column);
    bool findColumns();
    bool arrayOf(Column column, int64_t row, int64_t& length, int64_t& offset);
    bool takeFromHeap(Column column, int64_t length);
    bool readBytes(Column column, int64_t row, int64_t length, std::vector<unsigned char>& bytes);

    fitsfile* file_ = nullptr;
    HduExtent split_;
    std::string problem_;
    TileGrid grid_;
    TileCoding coding_;
    int64_t tiles_ = 0;
    Column compressed_;
    Column gzipped_;
    Column uncompressed_;
    int64_t heapLeft_ = 0;  // of the heap's size, what the tiles have not yet read
};

// Why the array's bytes (`bytes`, the buffer it was fetched into) do not decode to
// exactly its pixels, or nothing when they do. Reads nothing but the bytes: any
// thread may call it. The memory it takes is small and does not depend on the
// size of the tile.
std::optional<std::string> tileArrayProblem(const TileCoding& coding, const TileArray& array,
                                            std::span<const unsigned char> bytes);

// How a tile's problem is told: "tile <index + 1>: <problem>".
std::string tileProblemText(int64_t index, const std::string& problem);

}  // namespace fits
