#pragma once

#include <optional>
#include <string>
#include <string_view>

// The header cards that CFITSIO or the image reader interpret, and the syntax
// their values must have before the library parses them. The library trusts the
// text of a value it converts: a string without its closing quote, a "(" where it
// expects a number or a number beyond the type it reads it into makes it read or
// write outside its buffers, or abort the process. Each card that it (or the
// reader) interprets in an HDU of this kind is therefore checked first; every
// other card (a camera's own keywords, comments) is left as it stands.
//
// Interpreted are, by HDU kind:
//   - every HDU: SIMPLE (primary) or XTENSION (extensions), BITPIX, NAXIS,
//     NAXISn, PCOUNT, GCOUNT;
//   - images: EXTEND, GROUPS, BSCALE, BZERO, BLANK;
//   - tables: TFIELDS, THEAP, TTYPEn, TFORMn, TBCOLn, TUNITn, TSCALn, TZEROn,
//     TNULLn, TDISPn, TDIMn; in binary tables also ZIMAGE;
//   - tile-compressed images (binary tables with ZIMAGE = T): besides those,
//     every keyword of the tile compression convention (ZCMPTYPE, ZBITPIX,
//     ZNAXIS, ZNAXISn, ZTILEn, ZNAMEn, ZVALn, ZMASKCMP, ZSIMPLE, ZTENSION,
//     ZEXTEND, ZBLOCKED, ZPCOUNT, ZGCOUNT, ZHECKSUM, ZDATASUM, ZQUANTIZ,
//     ZDITHER0, ZSCALE, ZZERO, ZBLANK), BSCALE, BZERO and BLANK.
// The Bayer offsets (a card beginning with BAYOFFX, BAYOFFY, XBAYROFF or
// YBAYROFF) are not among them: the library never reads them, and the reader
// takes the whole number at the front of the card's text from column 10 on (0
// when there is none), which any text gives.
// A card is taken for a keyword under the name the library looks it up by
// (fits::libraryKeyword); an index ("n") is any number the library reads from
// the rest. Such a card must be in the standard form (the keyword upper case in
// columns 1 to 8, "= " in columns 9 and 10), hold nothing but printable ASCII,
// and hold, after blanks, a value of its type followed by nothing but blanks or
// a "/" comment:
//   - a string: quoted, with quotes inside doubled, closed on the card;
//   - a logical: T or F;
//   - an integer: digits with an optional sign, within the 32 or 64 bits the
//     library reads it into;
//   - a real: an integer or a decimal number with an optional exponent (E or D),
//     finite in the double (or float) it is read into.
namespace fits {

enum class HduKind { primaryImage, image, asciiTable, binaryTable, compressedImage };

// The kind of an HDU: `extension` is the text inside the quotes of its XTENSION
// card (ignored for the primary one), `compressed` whether it is a binary table
// with ZIMAGE = T.
HduKind hduKindOf(bool primary, std::string_view extension, bool compressed);

// The parameters that decide how the library reads a ZVALn card: the text inside
// the quotes of ZCMPTYPE and ZNAME2.
struct CompressionNames {
    std::string_view compression;
    std::string_view secondName;
};

// Whether the library or the reader interprets the keyword (a name as
// fits::libraryKeyword gives it) in an HDU of this kind: the cards cardProblem
// checks. The fuzz target fits_split compares the values the library reads for
// these with the cards the check passed.
bool interpretsKeyword(std::string_view keyword, HduKind kind, const CompressionNames& names);

// What is wrong with the card in an HDU of this kind ("a malformed card of
// ZVAL2: ( is no integer"), or nothing when the library and the reader do not
// interpret it or its value has the syntax of its type.
std::optional<std::string> cardProblem(std::string_view card, HduKind kind,
                                       const CompressionNames& names);

}  // namespace fits
