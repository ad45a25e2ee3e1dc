#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Finds a data file installed with the program (the simulator's base frames): in
// the data folder beside the installed executable (<prefix>/bin/velmopilot finds
// <prefix>/share/velmopilot/<name>), else in the build tree, where the build
// generates them for programs and tests run from there. Nothing when neither
// holds the file.
std::optional<std::filesystem::path> simulatorResourcePath(std::string_view fileName);
