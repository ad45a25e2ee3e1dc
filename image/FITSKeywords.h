#pragma once

#include <optional>
#include <string>
#include <string_view>

// The header cards that CFITSIO or the image reader interpret, and the syntax
// their values must have before the library parses them. The library trusts the
// text of a value it converts: a string without its closing quote, a "(" where it
// expects a number or a number beyond the type it reads it into makes it read or
// write outside its buffers, or abort the process. Each card that it (or the
// reader) interprets in an HDU of any kind is therefore checked first, in every
// HDU whatever its kind, so that no HDU the library took for another kind than
// the check could hold a card it reads unchecked; every other card (a camera's
// own keywords, comments) is left as it stands.
//
// Interpreted are:
//   - SIMPLE and XTENSION (the first card of the primary HDU and of an
//     extension, which the library reads by its place, and a card of either
//     anywhere, which a lookup by name finds); BITPIX, NAXIS, NAXISn, PCOUNT,
//     GCOUNT;
//   - the image keywords EXTEND, GROUPS, BSCALE, BZERO, BLANK;
//   - the table keywords TFIELDS, THEAP, TTYPEn, TFORMn, TBCOLn, TUNITn, TSCALn,
//     TZEROn, TNULLn, TDISPn, TDIMn and ZIMAGE;
//   - every keyword of the tile compression convention (ZCMPTYPE, ZBITPIX,
//     ZNAXIS, ZNAXISn, ZTILEn, ZNAMEn, ZVALn, ZMASKCMP, ZSIMPLE, ZTENSION,
//     ZEXTEND, ZBLOCKED, ZPCOUNT, ZGCOUNT, ZHECKSUM, ZDATASUM, ZQUANTIZ,
//     ZDITHER0, ZSCALE, ZZERO, ZBLANK).
// Where kinds read a keyword differently, it is checked as the HDU's kind reads
// it: TNULLn is a string in an ASCII table (of at most the 17 characters the
// library keeps of it there, and TFORMn of at most 9, without the blanks at
// their end), an integer in a binary one and a value of any type elsewhere; BLANK is read into 32
// bits in a compressed image; the first two ZVALn are typed by the compression (ZCMPTYPE, ZNAME2)
// in any HDU. The Bayer offsets (a card beginning with BAYOFFX, BAYOFFY, XBAYROFF or YBAYROFF) are
// not among them: the library never reads them, and the reader takes the whole number at the front
// of the card's text from column 10 on (0 when there is none), which any text gives. A card is
// taken for a keyword under the name the library interprets it by (fits::interpretedName of
// fits::libraryKeyword): a column keyword's index as the library reads it, any name that begins
// with THEAP as THEAP. An index
// ("n") is digits with an optional sign. Such a card must be in the standard
// form (its own name upper case in columns 1 to 8, "= " in columns 9 and 10),
// hold nothing but printable ASCII, and hold, after blanks, a value of its type
// followed by nothing but blanks or a "/" comment:
//   - a string: quoted, with quotes inside doubled, closed on the card;
//   - a logical: T or F;
//   - an integer: digits with an optional sign, within the 32 or 64 bits the
//     library reads it into;
//   - a real: an integer or a decimal number ([+-], digits with a "." before,
//     among or after them) with an optional exponent (E, e or D, then digits
//     with an optional sign), finite and not beyond the range of the double (or
//     float) it is read into. These are the texts the library reads as that
//     number: it replaces an upper-case D with E before strtod, and fails on a
//     lower-case d (or, for BSCALE, BZERO, TSCALn and TZEROn read as it opens
//     an HDU, takes 1 or 0 without a word).
namespace fits {

enum class HduKind { primaryImage, image, asciiTable, binaryTable, compressedImage };

// The kind of an HDU: `extension` is the name in its XTENSION card as
// extensionName gives it (ignored for the primary one), `compressed` whether it
// is a binary table with ZIMAGE = T. As the library: TABLE is an ASCII table,
// BINTABLE, A3DTABLE and 3DTABLE binary ones, any other name an image.
HduKind hduKindOf(bool primary, std::string_view extension, bool compressed);

// The name of an extension as the library reads it from the value of its
// XTENSION card (`value` as it stands, with its quotes): the text inside the
// quotes, a doubled quote taken as one, without the blanks at its end and those
// at its start, compared in its case.
std::string extensionName(std::string_view value);

// The parameters that decide how the library reads a ZVALn card: the text inside
// the quotes of ZCMPTYPE and ZNAME2.
struct CompressionNames {
    std::string_view compression;
    std::string_view secondName;
};

// The name under which the library interprets a keyword (a name as
// fits::libraryKeyword gives it). When it reads a table's header, it takes the
// column of TTYPEn, TFORMn, TBCOLn, TSCALn, TZEROn, TNULLn and TDIMn from the
// rest of the name as strtol reads it, so TFORM01 and TFORM+1 are TFORM1 (and
// TFORM-1 is TFORM-1, which names no column), and any keyword that begins with
// THEAP is THEAP (THEAP1, THEAPX). Every other keyword it looks up by its whole
// name: that name is returned as it is.
std::string interpretedName(std::string_view keyword);

// Whether the library or the reader interprets the keyword (a name as
// fits::libraryKeyword gives it) in an HDU of some kind: the cards cardProblem
// checks wherever they stand. The fuzz target fits_split compares the values the
// library reads for these with the cards the check passed.
bool interpretedKeyword(std::string_view keyword);

// What is wrong with the card in an HDU of this kind ("a malformed card of
// ZVAL2: ( is no integer"), or nothing when the library and the reader do not
// interpret it or its value has the syntax of its type.
std::optional<std::string> cardProblem(std::string_view card, HduKind kind,
                                       const CompressionNames& names);

}  // namespace fits
