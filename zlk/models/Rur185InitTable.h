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
//
// Entries 2 (0x300E = 0) and 98 (0x32EC = 0xF0) and the rows 0x301D = 0x08,
// 0x301E = 0x02, 0x3048 = 0x33 and 0x3147 = 0x87 are the sensor's; the registers
// and values of the other 91 entries from 2 to 98 are stand-ins of this program
// (the maker's are not known), as the README tells the user.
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
