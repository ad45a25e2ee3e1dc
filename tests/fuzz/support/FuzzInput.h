#pragma once

// What the fuzz targets that read files share.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fuzz {

// Writes the input to a file of this name in a scratch folder of the process
// (in memory where /dev/shm exists) and returns its path. The folder is removed
// when the process ends.
std::filesystem::path inputFile(const uint8_t* data, size_t size, const std::string& name);

// Drops the application's log lines from now on (bad input is logged on every
// run); cheap to call again.
void silenceLog();

}  // namespace fuzz
