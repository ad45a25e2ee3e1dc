/*
 * Fills the ST4 adapter pop-up from the stored setting and the modems present, and writes the
 * chosen item back. Each item's data is the text that store writes: empty for the first item, the
 * modem's id text, or the stored text as it is for the two extra items, so store needs no lookup.
 */
#include "app/VPST4AdapterChoice.h"

#include <string>

#include "support/Settings.h"

VPST4AdapterChoice::VPST4AdapterChoice(QWidget* parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("st4AdapterPopup"));
    setMinimumContentsLength(24);
}

void VPST4AdapterChoice::load(const Settings& settings, const std::vector<USBModem>& modems) {
    clear();
    addItem(QStringLiteral("Any USB modem not used by a mount"), QString());
    const std::string stored = settings.stringForKey(kST4AdapterIdsKey, "");
    const USBIdsSetting setting = parseUSBIds(stored);
    const std::vector<USBIds>& named = setting.ids;
    int chosen = 0;
    for (const USBModem& modem : modems) {
        if (!modem.ids) {
            continue;
        }
        const QString ids = QString::fromStdString(usbIdsText(*modem.ids));
        addItem(
            QStringLiteral("%1 (USB ids %2)").arg(QString::fromStdString(modem.port.string()), ids),
            ids);
        // Only a setting naming exactly one id preselects a plugged modem. With two ids stored,
        // chosen stays 0 even if one is plugged, and the listed-ids item below is added and chosen
        // instead. count() - 1 is the index of the item just added.
        if (chosen == 0 && named.size() == 1 && named.front() == *modem.ids) {
            chosen = count() - 1;
        }
    }
    if (setting.refused()) {
        // Kept as it is: OK must not turn a pin typed wrong into no pin at all.
        addItem(QStringLiteral("USB ids \"%1\" (not vvvv:pppp, no modem is tried)")
                    .arg(QString::fromStdString(stored)),
                QString::fromStdString(stored));
        chosen = count() - 1;
    } else if (chosen == 0 && !named.empty()) {
        QString list;
        for (const USBIds& ids : named) {
            list += (list.isEmpty() ? "" : ", ") + QString::fromStdString(usbIdsText(ids));
        }
        addItem(QStringLiteral("USB ids %1 (not plugged in)").arg(list),
                QString::fromStdString(stored));
        chosen = count() - 1;
    }
    setCurrentIndex(chosen);
}

void VPST4AdapterChoice::store(Settings& settings) const {
    const std::string ids = currentData().toString().toStdString();
    // Empty data, as the first item carries, removes the key rather than storing an empty string.
    if (ids.empty()) {
        settings.removeObjectForKey(kST4AdapterIdsKey);
    } else {
        settings.setString(kST4AdapterIdsKey, ids);
    }
}
