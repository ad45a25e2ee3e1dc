#pragma once

#include <optional>
#include <string>
#include <string_view>

// The name CFITSIO takes a header card by: the one rule by which the FITS check
// (fits::splitFile, fits::cardProblem) reads the name of every card.
//
// The library sees a card as a C string, so its text ends at the first NUL. Its
// name is the text from column 1 up to the first blank or "=", at most 74
// characters; a card that begins with "HIERARCH " is named by the text after
// that up to the first "=", without the blanks around it (a HIERARCH card
// without "=" is named HIERARCH). The rule comes from the library's own
// description of keyword names and of the HIERARCH convention, and each form
// below was tried on the installed library (4.2): which cards end a header for
// it, which names it finds a keyword by. It compares a name exactly where it
// looks for END and for the mandatory keywords at their places, and in upper
// case where it looks a keyword up by name. So "END= 1", "END =", "END" followed by
// a NUL, "END     x" and "HIERARCH END = 1" all end a header for the library,
// while "end", " END", "ENDX", "END" followed by a tab, "HIERARCH END" (no "=")
// and "CONTINUE END" do not.
namespace fits {

// The card's name exactly as the library takes it.
std::string_view keywordName(std::string_view card);

// The name under which the library looks the card up: keywordName in upper case.
std::string libraryKeyword(std::string_view card);

// Whether the library ends a header at this card.
bool endsHeader(std::string_view card);

// The END card in its standard form: END followed by blanks only.
bool isPlainEnd(std::string_view card);

// Why the bytes of the card could make the library name it otherwise than the
// check does, or nothing: a byte outside printable ASCII in columns 1 to 10 (a
// NUL there cuts the name short; no other such byte belongs to a name or the
// value indicator) or, in a HIERARCH card, before its "=".
std::optional<std::string> nameBytesProblem(std::string_view card);

// The start of a card's text for a reason: at most 20 characters, without the
// blanks at its end, bytes outside printable ASCII shown as "?".
std::string cardExcerpt(std::string_view card);

}  // namespace fits
