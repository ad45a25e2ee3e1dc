#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Whole gzip files inflated into memory, with a bound on what they may grow to:
// the size a gzip trailer declares is not trusted.
namespace gzip {

// True when the bytes begin like a gzip member.
bool hasMagic(const char* bytes, size_t size);

// The inflated content of the open file (one gzip member or several in a row;
// anything after the last member that is not a member is ignored). Nothing, with
// a reason in `failure`, when the file cannot be read, is corrupt or would
// inflate to more than `maxBytes`.
std::optional<std::vector<char>> inflateFile(int descriptor, size_t maxBytes, std::string& failure);

}  // namespace gzip
