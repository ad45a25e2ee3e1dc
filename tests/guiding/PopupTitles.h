/*
 * Copies a combo box's item titles, in index order, into standard strings that tests can compare
 * directly.
 */
#pragma once

#include <QComboBox>
#include <string>
#include <vector>

// The pop-up's item titles, in order.
inline std::vector<std::string> popupTitles(const QComboBox& popup) {
    std::vector<std::string> titles;
    for (int i = 0; i < popup.count(); ++i) {
        titles.push_back(popup.itemText(i).toStdString());
    }
    return titles;
}
