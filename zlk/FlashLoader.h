#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The program the USB 2 controller runs while the camera library writes its boot
// EEPROM: loaded into RAM at 0x0000 (first kFlashLoaderLowBytes) and 0x0800 (the
// rest) with the CPU held, then started. The image is this library's own data.
constexpr size_t kFlashLoaderBytes = 3475;
constexpr size_t kFlashLoaderLowBytes = 2048;

std::span<const uint8_t> FlashLoaderProgram();
