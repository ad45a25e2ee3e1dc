#pragma once

#include <fitsio.h>

#include <optional>
#include <string>

#include "image/FITSStructure.h"

// What CFITSIO itself says of the HDU it stands at, held against the check's
// split of the file (fits::splitFile). The check reads every header before the
// library is handed the file, but the library finds each header after the first
// by its own sizing of the HDU before it: where the two size an HDU otherwise,
// or take it for another kind, the library would read as a header what the
// check took for data, or decode an HDU by rules the check did not apply. So
// the library is moved one HDU at a time, and after each move, before it moves
// on or reads any data, its own view of that HDU must be the check's:
//   - where its header begins, where its data begins and where its data ends
//     (the next HDU's start, in whole blocks), as fits_get_hduaddrll reports
//     them;
//   - its type as fits_get_hdu_type reports it (a tile-compressed image is an
//     image), and whether it is a tile-compressed image
//     (fits_is_compressed_image): the library reports a compressed image and a
//     plain one alike as IMAGE_HDU.
// While the two agree on an HDU, the library's next header is the one the check
// read next.
namespace fits {

// Why the library's view of its current HDU, HDU `index` of the file, is not
// `split` (the check's HDU of that number): both views, or the library's status
// when it cannot tell. Nothing when they agree.
std::optional<std::string> libraryViewProblem(fitsfile* file, int index, const HduExtent& split);

}  // namespace fits
