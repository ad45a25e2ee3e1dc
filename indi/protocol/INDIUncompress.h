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
// allocated).
std::optional<std::vector<uint8_t>> indiUncompress(std::span<const uint8_t> compressed,
                                                   int32_t declaredSize);
