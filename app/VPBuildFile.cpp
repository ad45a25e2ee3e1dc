/*
 * Splits the text on colons into trimmed fields and fills a VPBuildFile from the first three,
 * keeping field 0 both as text and as its leading integer.
 */
#include "app/VPBuildFile.h"

#include <vector>

#include "support/NumberText.h"

std::optional<VPBuildFile> parseBuildFile(std::string_view text) {
    std::vector<std::string_view> fields;
    text = trimmedText(text);
    for (std::size_t start = 0;;) {
        const auto colon = text.find(':', start);
        // At the last field the colon is npos, and substr clamps the length, so the rest of the
        // text becomes the final field.
        fields.push_back(trimmedText(text.substr(start, colon - start)));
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
