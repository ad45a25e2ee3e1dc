#pragma once

// How a header card reads, for the fuzz target fits_split: the value a card in
// the standard form holds, written so that it can be compared with what CFITSIO
// reads for its keyword, and which cards CFITSIO leaves out of a header's card
// count. Plain text work: no library call.

#include <string>
#include <string_view>

namespace fuzz {

// A value as text: its type ("string", "logical", "integer", "real", "complex",
// or "raw" for a text of none of these) and the value itself ('text' with quotes
// inside undoubled and trailing blanks dropped, T or F, a decimal integer, a
// double with 17 digits, "(real,real)", or the raw text).
struct CardValue {
    std::string type;
    std::string text;
};

// The value of a card in the standard form ("KEYWORD = value / comment"), read
// as the FITS standard reads it. A real holding the exponent letter D is read as
// with E.
CardValue cardValue(std::string_view card);

// The same card's value read as a real: for a keyword whose cards hold both
// integers and reals. A text that is no number reads as "raw".
CardValue realValue(std::string_view card);

// The text of a card's string value itself: without its quotes, quotes inside
// undoubled, trailing blanks dropped; empty when the value is no string.
std::string stringValue(std::string_view card);

// Texts of the value types above.
std::string integerText(long long value);
std::string realText(double value);

// A card's 80 bytes as CFITSIO hands them out: the blanks at its end dropped,
// then cut at its first NUL.
std::string_view handedOut(std::string_view card);

// Whether CFITSIO takes the card for a blank one when it stands just before END,
// and so leaves it out of the header's card count (fits_get_hdrspace). An image
// header's rule (the primary array or an IMAGE extension) counts a card as blank
// when nothing is left of it once handed out; a table's (either kind, and a
// tile-compressed image) when the card has no name, no value and no comment as
// the library parses it: " END", a card of a few characters after a blank or
// "=", one whose "=" or "/" is followed by nothing, or one of blanks cut short
// by a NUL (the library strips the blanks at the end of all 80 bytes, then ends
// the text at the NUL, and strips a comment's blanks at its end again).
bool libraryBlank(std::string_view card, bool tableRule);

// Text for a listing: bytes outside printable ASCII (and the backslash) as \xHH.
std::string listed(std::string_view text);

}  // namespace fuzz
