#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The sensor set-up of the ZIR178 family, written by InitCamera in order: one copy
// for every camera of the family.
//
// Entry 0 wakes the sensor's register interface; entry 1 is a pause (register
// kZir178WaitRegister, value in milliseconds), known by its place; entries 2 to
// 88 are 8-bit sensor registers between 0x3009 and 0x33DA. Entry 50 (0x301B) is
// the analogue gain step that SetGain rewrites; no other register of the table
// is written again.
//
// Entries 0-4 (up to 0x311C = 0x1E), 50 and 85-88 (0x33B4 = 0xFE to 0x3018 = 0)
// are the sensor's; the registers and values of entries 5-49 and 51-84 are
// stand-ins of this program (the maker's are not known), as the README tells
// the user.
struct Zir178RegisterEntry {
    uint16_t reg;
    uint16_t value;
};

inline constexpr size_t kZir178InitEntries = 89;
inline constexpr size_t kZir178WaitEntry = 1;
inline constexpr size_t kZir178GainStepEntry = 50;
inline constexpr uint16_t kZir178WaitRegister = 0xFFFF;
inline constexpr uint16_t kZir178FirstRegister = 0x3009;
inline constexpr uint16_t kZir178LastRegister = 0x33DA;

extern const std::array<Zir178RegisterEntry, kZir178InitEntries> kZir178InitTable;
