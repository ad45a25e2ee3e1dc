#pragma once

#include <QString>
#include <optional>

// Numbers typed into the window's text fields and shown in them. A typed number
// is read with a decimal point or with the user's locale's decimal separator; only
// a finite number counts. A number is shown in the user's locale, with the fewest
// digits that read back as the same value.
std::optional<double> numberFromText(const QString& text);
QString textFromNumber(double value);
