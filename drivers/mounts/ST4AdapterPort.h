#pragma once

#include <filesystem>
#include <optional>

// The serial port of a USB ST4 adapter, which shows up as a USB modem
// ("ttyACM<n>"): the entry of `folder` (that folder only, not its subfolders)
// whose name begins "ttyACM" with the lowest number; names that do not end in a
// number come after the numbered ones, in name order. Nothing when the folder has
// no such entry or cannot be read.
std::optional<std::filesystem::path> findST4AdapterPort(const std::filesystem::path& folder);
