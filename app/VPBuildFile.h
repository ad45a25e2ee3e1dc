#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The build file the download server keeps for each product: fields separated by
// ":", the build number (decimal), the version text shown to the user and the
// download's path relative to the download address.
struct VPBuildFile {
    int64_t build = 0;  // the leading integer of field 0; 0 when it has none
    std::string buildText;
    std::string version;
    std::string downloadPath;
};

// Reads a build file. White space around the text and around each field is
// dropped (a file ends with a line break); fields after the third are ignored.
// A text with fewer than three fields gives nothing.
std::optional<VPBuildFile> parseBuildFile(std::string_view text);
