#pragma once

#include <fitsio.h>

#include <optional>
#include <string>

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
// bounded to the heap) and refuses:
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
// tiles, the memory by the bytes of the largest.
namespace fits {

// Why the pixels of the tile-compressed image at the current HDU of `file` must
// not be decoded by CFITSIO, or nothing when they may.
std::optional<std::string> compressedImageProblem(fitsfile* file, int planes);

}  // namespace fits
