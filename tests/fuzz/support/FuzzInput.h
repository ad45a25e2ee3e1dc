#pragma once

// What the fuzz targets share: inputs as files or as a line to read, quiet logs,
// settings of their own.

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

// A descriptor of a local socket from which the input (at most 64 KiB of it) can
// be read, followed by the end of the stream: what a device sent before its line
// ended. Writes to it fail without a signal. The caller owns it.
int readableInput(const uint8_t* data, size_t size);
// True once everything of such an input has been read.
bool inputEnded(int descriptor);

// Makes the standard defaults a store in the scratch folder, once, with the
// serial time-out at 1 s; cheap to call again.
void useScratchSettings();

}  // namespace fuzz
