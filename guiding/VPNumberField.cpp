/*
 * Converts between doubles and field text: numberFromText accepts a plain decimal point or the
 * user's locale form, the text functions round for display, and VPShownNumber keeps the exact
 * value behind a rounded text so an untouched field reads it back unchanged.
 */
#include "guiding/VPNumberField.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "support/NumberText.h"

namespace {

// Cap on shown places, so a large significant-digit request stays short fixed-point text.
constexpr int kMostDecimals = 6;

QLocale readingLocale() {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

// The fixed-point text with its trailing zeros, and a decimal separator left
// without digits, taken off; "-0" reads "0".
QString withoutTrailingZeros(double value, int decimals) {
    const QLocale locale = readingLocale();
    QString text = locale.toString(value, 'f', decimals);
    const QString separator = locale.decimalPoint();
    if (decimals > 0 && text.contains(separator)) {
        // The contains check means only zeros after the separator are chopped: 155.60 becomes
        // 155.6, 2.00 becomes 2.
        while (text.endsWith(locale.zeroDigit())) {
            text.chop(1);
        }
        if (text.endsWith(separator)) {
            text.chop(separator.size());
        }
    }
    // Rounding a small negative gives this, e.g. -0.0004 at 3 places becomes "-0.000", then "-0".
    if (text == locale.negativeSign() + locale.zeroDigit()) {
        return locale.zeroDigit();
    }
    return text;
}

}  // namespace

std::optional<double> numberFromText(const QString& text) {
    const QString trimmed = text.trimmed();
    // Tried first so a decimal point reads alike in every locale; the locale parse then covers its
    // own separator.
    std::optional<double> value = exactDouble(trimmed.toStdString());
    if (!value) {
        bool ok = false;
        const double local = QLocale().toDouble(trimmed, &ok);
        if (ok) {
            value = local;
        }
    }
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    return value;
}

QString textFromNumber(double value) {
    return readingLocale().toString(value, 'g', QLocale::FloatingPointShortest);
}

QString textWithDecimals(double value, int decimals) {
    if (!std::isfinite(value)) {
        return textFromNumber(value);
    }
    return withoutTrailingZeros(value, std::clamp(decimals, 0, kMostDecimals));
}

QString textWithSignificantDigits(double value, int digits) {
    if (!std::isfinite(value) || value == 0) {
        return textWithDecimals(value, 0);
    }
    // Example: 98.76 with 2 digits gives magnitude 1, so 0 decimals and "99".
    const int magnitude = static_cast<int>(std::floor(std::log10(std::abs(value))));
    return textWithDecimals(value, digits - 1 - magnitude);
}

void VPShownNumber::show(QLineEdit& field, double value) {
    value_ = value;
    text_ = format_(value);
    field.setText(text_);
}

std::optional<double> VPShownNumber::read(const QLineEdit& field) const {
    if (value_ && std::isfinite(*value_) && field.text() == text_) {
        return value_;
    }
    return numberFromText(field.text());
}
