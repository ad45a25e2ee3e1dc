#pragma once

// Card-wise mutations of FITS files for the fuzz target fits_split, besides
// libFuzzer's byte-wise ones, so that inputs stay made of 80-byte header cards in
// 2880-byte blocks:
//   - a card begun with another text (an END form, HIERARCH, CONTINUE, a keyword
//     that decides how an HDU is split), given another value, replaced by a copy
//     of another card, inserted or removed (the rest of the file moving by a
//     card);
//   - the value of a keyword that decides how the library splits, sizes or reads
//     an HDU (GROUPS, NAXISn, PCOUNT, GCOUNT, THEAP, XTENSION with blanks inside
//     its quotes, ZIMAGE, ZQUANTIZ, ZCMPTYPE, BITPIX, TDISPn, TSCALn, BSCALE,
//     TFORMn; reals among them also in forms such as 2.5d0 and 25D-1) changed, or
//     a card of one that the library reads in an HDU of the header's kind added
//     (GROUPS, PCOUNT, GCOUNT to an image; THEAP, TDISPn, TSCALn, ZIMAGE to a
//     table; ZQUANTIZ besides those to a compressed image); an extension retyped
//     as no table has, half of the time, its PCOUNT made 0 with it;
//   - an image header made one of random groups (NAXIS1 = 0, GROUPS = T);
//   - a card of a header duplicated in it with another value, half of the time
//     under another name the library reads as the same keyword (TFORM01 or
//     TFORM+1 for TFORM1, THEAPX for THEAP);
//   - a card moved from one header to another;
//   - the letters of a string value in another case (one letter, or all in
//     lower case), half of the time in a column's format (TFORMn), which the
//     library reads in upper case.
// The last three keep every header's blocks in place: a card goes into the room
// after END in the header's last block (a blank block added when there is none)
// and a card taken out leaves a blank one there.

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Mutates the input of `size` bytes (at most `maxSize`) as chosen by `seed`.
// Returns the new size, or 0 when no card-wise move was made: the caller then
// mutates the bytes.
size_t mutateCards(uint8_t* data, size_t size, size_t maxSize, unsigned seed);

}  // namespace fuzz
