#include "app/VPBuildFile.h"

#include <vector>

#include "support/NumberText.h"

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::optional<VPBuildFile> parseBuildFile(std::string_view text) {
    std::vector<std::string_view> fields;
    text = trimmed(text);
    for (std::size_t start = 0;;) {
        const auto colon = text.find(':', start);
        fields.push_back(trimmed(text.substr(start, colon - start)));
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (fields.size() < 3) {
        return std::nullopt;
    }
    return VPBuildFile{leadingInteger(fields[0]), std::string(fields[0]), std::string(fields[1]),
                       std::string(fields[2])};
}
