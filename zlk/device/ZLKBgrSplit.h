#pragma once

#include <cstddef>
#include <cstdint>

// Spreads `pixels` pixels of blue, green, red bytes into three 16-bit planes, each
// byte shifted left by 8. Uses SSSE3 byte shuffles where the processor has them.
void zlkSplitBgr(const uint8_t* bgr, size_t pixels, uint16_t* red, uint16_t* green, uint16_t* blue);
