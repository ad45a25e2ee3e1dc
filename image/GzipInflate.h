#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Whole gzip files inflated into memory, and gzip members in memory measured,
// with a bound on what they may grow to: the size a gzip trailer declares is not
// trusted.
namespace gzip {

// True when the bytes begin like a gzip member.
bool hasMagic(const char* bytes, size_t size);

// The inflated content of the open file (one gzip member or several in a row;
// anything after the last member that is not a member is ignored). Nothing, with
// a reason in `failure`, when the file cannot be read, is corrupt or would
// inflate to more than `maxBytes`.
std::optional<std::vector<char>> inflateFile(int descriptor, size_t maxBytes, std::string& failure);

// The number of bytes that `member` inflates to, when it is exactly one whole gzip
// member (nothing after it) that inflates to at most `maxBytes`. Nothing, with a
// reason in `failure`, otherwise: not gzip, corrupt, cut short, followed by other
// bytes, or inflating to more. What it inflates to is counted and dropped, so the
// memory used stays small whatever the bound; the work stops once the bound is
// passed.
std::optional<size_t> inflatedMemberSize(std::span<const unsigned char> member, size_t maxBytes,
                                         std::string& failure);

}  // namespace gzip
