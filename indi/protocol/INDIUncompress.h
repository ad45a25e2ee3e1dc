#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Inflates a zlib-compressed BLOB (one whose format ends in ".z") into at most
// declaredSize bytes, the uncompressed size its sender declared. Returns the
// bytes inflated, which may be fewer than declared; nullopt when the data is
// not a complete zlib stream, inflates to more than declared, or the declared
// size is not positive or exceeds indiBlobByteLimit (checked before anything is
// allocated). The room allocated is the declared size or, when smaller, the
// most the data could inflate to (1032 bytes for each byte of it), so a small
// element that declares a large size costs little.
std::optional<std::vector<uint8_t>> indiUncompress(std::span<const uint8_t> compressed,
                                                   int32_t declaredSize);
