#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The RUR185 sensor's set-up, written by InitCamera in order: one copy for both
// cameras of the sensor.
//
// Entry 0 resets the sensor (0x3003 = 1); entry 1 is a pause (register
// kRur185WaitRegister, value in milliseconds), known by its place; entries 2 to
// 98 write the low byte of their value to 8-bit sensor registers in ascending
// order from 0x300E to 0x32EC. None of them is written again later.
struct Rur185RegisterEntry {
    uint16_t reg;
    uint16_t value;
};

inline constexpr size_t kRur185InitEntries = 99;
inline constexpr size_t kRur185WaitEntry = 1;
inline constexpr uint16_t kRur185WaitRegister = 0xFFFF;
inline constexpr uint16_t kRur185FirstRegister = 0x300E;
inline constexpr uint16_t kRur185LastRegister = 0x32EC;

extern const std::array<Rur185RegisterEntry, kRur185InitEntries> kRur185InitTable;
