#pragma once

#include <cstddef>
#include <cstdint>

// The vector kernel of the base64 decoder (Base64.h), for processors that
// have one; the portable code handles whatever it leaves.

// True when this processor can run base64DecodeVectorGroups.
bool base64VectorKernelAvailable();

// Decodes up to `groups` groups of four alphabet characters (no padding) from
// in to out, where outRoom bytes may be written (the kernel stores whole
// vectors, so it stops while some room is left). Returns the number of groups
// decoded; it stops before any block that holds a character outside the
// alphabet. Returns 0 when the kernel is not available.
size_t base64DecodeVectorGroups(const char* in, size_t groups, uint8_t* out, size_t outRoom);
