#pragma once

#include <string>
#include <string_view>

// The pieces of the INDI XML this application writes, the same whatever the
// process locale (the C locale's '.' is always the decimal point).

// Appends the text with the five XML special characters replaced by their
// predefined entity references (& &amp;, < &lt;, > &gt;, ' &apos;, " &quot;);
// every other byte is appended unchanged. Names, labels, formats and text
// values are written this way.
void appendEscaped(std::string& out, std::string_view text);
std::string indiEscaped(std::string_view text);

// Appends one item's value as set and new vectors carry it, with the vector's
// type word T: <oneT name='NAME'>VALUE</oneT>, the name and the value escaped.
void appendOneElement(std::string& out, std::string_view type, std::string_view name,
                      std::string_view value);

// The short form of a number: as printf's "%g" writes it in the C locale (at
// most 6 significant digits; 2, 0.5, 1e+06). Values of items in def and set
// vectors are written this way.
std::string indiShortNumber(double value);

// The long form: as printf's "%.15g" writes it in the C locale, with ".0"
// appended when that gives nothing but digits after an optional minus sign
// (1000.0, -2.0, 0.001, 1e-05). Number limits in def vectors and the values of
// new number vectors are written this way.
std::string indiLongNumber(double value);
