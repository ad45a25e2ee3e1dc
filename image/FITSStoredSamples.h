#pragma once

#include <fitsio.h>

// Whether CFITSIO hands out the samples of the image at the current HDU of `file`
// exactly as they are stored, so that samples read into the image's own type
// (BITPIX, or ZBITPIX for a tile-compressed image) convert to exactly the
// doubles the library gives for them: no BSCALE or BZERO other than 1 and 0 and,
// in a tile-compressed image, tiles neither quantised nor scaled (no ZSCALE or
// ZZERO column or keyword, no TSCALn or TZEROn other than 1 and 0) and no
// UNCOMPRESSED_DATA column of another type than the image's. A card that cannot
// be read counts as scaling. Only 16- and 32-bit integers and 32-bit floating-
// point samples are asked about; other types answer false.
namespace fits {

bool samplesAsStored(fitsfile* file, int bitpix, bool compressed);

}  // namespace fits
