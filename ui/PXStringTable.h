#pragma once

#include <map>
#include <string>
#include <string_view>

// The application's table of translated texts: the program's own wording is the
// key, the translation the value. Texts without a translation are shown as they are.
class PXStringTable {
  public:
    PXStringTable() = default;
    explicit PXStringTable(std::map<std::string, std::string, std::less<>> translations);

    // The translation of the text, or the text itself when there is none.
    std::string translate(std::string_view text) const;
    void setTranslation(std::string text, std::string translation);

  private:
    std::map<std::string, std::string, std::less<>> translations_;
};
