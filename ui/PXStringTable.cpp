/*
 * Looks texts up in a map with a transparent comparator, so a string_view finds its key without
 * building a string first; setTranslation replaces an existing entry.
 */
#include "ui/PXStringTable.h"

#include <utility>

PXStringTable::PXStringTable(std::map<std::string, std::string, std::less<>> translations)
    : translations_(std::move(translations)) {}

std::string PXStringTable::translate(std::string_view text) const {
    const auto found = translations_.find(text);
    return found == translations_.end() ? std::string(text) : found->second;
}

void PXStringTable::setTranslation(std::string text, std::string translation) {
    translations_.insert_or_assign(std::move(text), std::move(translation));
}
