#pragma once

#include <QLineEdit>
#include <QString>
#include <optional>

// Numbers typed into the window's text fields and shown in them. A typed number
// is read with a decimal point or with the user's locale's decimal separator; only
// a finite number counts. A number is shown in the user's locale, with the fewest
// digits that read back as the same value.
std::optional<double> numberFromText(const QString& text);
QString textFromNumber(double value);

// A number rounded for reading, in the user's locale without group separators
// and without trailing zeros: to `decimals` places (155.61 with 1 reads 155.6),
// or to `digits` significant digits, never in exponent form and never with more
// than six decimals (0.0016196 with 3 reads 0.00162, 1234.5 reads 1235).
QString textWithDecimals(double value, int decimals);
QString textWithSignificantDigits(double value, int digits);

// A text field that shows a number rounded for reading while the number keeps
// its full precision: as long as the field holds the text shown, the number
// read from it is the number shown; once the user has typed something else,
// it is what the user typed.
class VPShownNumber {
  public:
    using Format = QString (*)(double);

    explicit VPShownNumber(Format format) : format_(format) {}

    // Shows the number in the field, rounded by the format, and keeps it.
    void show(QLineEdit& field, double value);
    // The number the field holds: the one shown while its text is unchanged,
    // else the finite number typed; nullopt when the text holds none.
    std::optional<double> read(const QLineEdit& field) const;

  private:
    Format format_;
    std::optional<double> value_;
    QString text_;
};
