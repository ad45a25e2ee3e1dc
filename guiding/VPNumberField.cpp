#include "guiding/VPNumberField.h"

#include <QLocale>
#include <cmath>

#include "support/NumberText.h"

std::optional<double> numberFromText(const QString& text) {
    const QString trimmed = text.trimmed();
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
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', QLocale::FloatingPointShortest);
}
