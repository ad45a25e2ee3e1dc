#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The layout of the USB 2 controllers' RAM images (the user supplies them:
// ControllerImage.h): an 8-byte header (first byte
// 0xC2), then records of {big-endian length, big-endian RAM address, data}: five
// program records at consecutive addresses from 0, each at most
// kZur120RecordMaxBytes long, closed by the end record 80 01 E6 00 and its one
// data byte (0: let the CPU run). The ZUR120, DOD130UZ and DAZ034AZ controllers
// take images of this layout.
inline constexpr size_t kZur120HeaderBytes = 8;
inline constexpr size_t kZur120ProgramRecords = 5;
inline constexpr size_t kZur120RecordMaxBytes = 1023;
inline constexpr std::array<uint8_t, 4> kZur120EndRecord{0x80, 0x01, 0xE6, 0x00};
