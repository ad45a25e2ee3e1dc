#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "zlk/ControllerImageSource.h"

// The program the USB 2 controller runs while the camera library writes its boot
// EEPROM: loaded into RAM at 0x0000 (first kFlashLoaderLowBytes) and 0x0800 (the
// rest) with the CPU held, then started. The program ships none: it is a file
// the user supplies, read through the controller image source.
constexpr size_t kFlashLoaderBytes = 3475;
constexpr size_t kFlashLoaderLowBytes = 2048;
inline constexpr ControllerImageFile kFlashLoaderFile{.fileName = "zlk-flash-loader.bin",
                                                      .bytes = kFlashLoaderBytes};

// The loader's bytes, exactly kFlashLoaderBytes of them; none, with a log line
// naming the file, where it was looked for and the fault, when the file is
// missing, unreadable or of another length.
std::optional<std::vector<uint8_t>> FlashLoaderProgram();
