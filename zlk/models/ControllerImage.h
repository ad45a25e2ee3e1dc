#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zlk/ControllerImageSource.h"

// The RAM images of the USB 2 controllers (ZUR120AR, VIR120ID, DOD130UZ,
// DAZ034AZ). The program ships none of them: the user installs each model's image
// as a file in the device-data folder (applicationDataDirectory(),
// ~/.local/share/VelmoPilot by default), and a camera that needs its image and
// finds none fails to open.
//
// An image has the layout of Zur120Firmware.h: an 8-byte header whose first byte
// is 0xC2, records of {big-endian length, big-endian RAM address, data} of at
// most kZur120RecordMaxBytes data bytes, and the end record 80 01 E6 00 with its
// one data byte as the file's last bytes. Each model's image has a length of its
// own. A file is checked whole before any of it reaches a camera.

// What is wrong with `bytes` as the image `file` describes, or nothing.
std::optional<std::string> checkControllerImage(const ControllerImageFile& file,
                                                std::span<const uint8_t> bytes);

// Reads and checks the model's image. A file that is missing, unreadable or
// malformed gives none and a log line naming the camera, the file, where it was
// looked for and the fault.
std::optional<std::vector<uint8_t>> loadControllerImage(const char* cameraName,
                                                        const ControllerImageFile& file);
