#pragma once

#include <fitsio.h>

#include <optional>
#include <string>

// A check of a tile-compressed image made before CFITSIO decodes its pixels.
// CFITSIO decodes each tile as its bytes say: a gzip stream cut short makes it
// loop for ever, one that inflates far past its tile makes it grow without
// bound, Rice codes that run past the tile's bytes or Rice samples of another
// width than the image's make it read outside its buffer, more uncompressed
// samples than the tile has pixels make it write outside its buffer, and tiles
// larger than the image make it allocate for the tile rather than the image.
// The check reads the table through the library (keywords, descriptors and the
// tiles' bytes, which fits::structuralProblem has already bounded to the heap)
// and refuses:
//   - a compression other than RICE_1 (or its other name RICE_ONE), GZIP_1 and
//     GZIP_2;
//   - a tile larger than the image along one of its axes;
//   - Rice-coded samples whose width (the second ZVAL, 4 bytes when absent) is
//     not the image's: 1 byte for 8-bit images, 2 for 16-bit, 4 for 32-bit and
//     floating-point ones (quantised to 32-bit integers); Rice-coded 64-bit
//     images;
//   - a COMPRESSED_DATA or GZIP_COMPRESSED_DATA column that is not an array of
//     bytes in the heap, an UNCOMPRESSED_DATA column that is not an array of
//     numbers there, two columns of one of these names;
//   - tiles whose arrays add up to more bytes than the heap holds (PCOUNT):
//     tiles may share bytes, but the library reads each tile's bytes anew;
//   - in a tile: Rice codes that run past its bytes (fits::structuralProblem has
//     made sure that the block size, the first ZVAL, is at least 1); gzip bytes
//     that are not exactly one whole gzip member or inflate to more than the
//     tile's pixels at the image's sample width (|ZBITPIX| / 8 bytes); other
//     than one uncompressed sample per pixel; no data in any of the columns.
// Only the tiles that hold the first `planes` planes are examined, as only those
// are read. The work is bounded by the size of the heap and the pixels of those
// tiles, the memory by the bytes of the largest.
namespace fits {

// Why the pixels of the tile-compressed image at the current HDU of `file` must
// not be decoded by CFITSIO, or nothing when they may.
std::optional<std::string> compressedImageProblem(fitsfile* file, int planes);

}  // namespace fits
