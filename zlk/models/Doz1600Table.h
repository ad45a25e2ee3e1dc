#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The 4656 x 3520 sensor's register data: one table of 16-bit (register, value)
// entries, one copy for every camera of the family. It holds the power-up set
// and four readout sub-tables, with (0, 0) separators between them that are
// never sent. Code reaches the parts through the views below only.
//
// Power-up set: written once by InitCamera; an entry whose register is
// kDoz1600WaitRegister is a pause of `value` milliseconds.
//
// Readout sub-tables: each writes the same 75 registers in the same order,
// from (0, 0x0073) to (255, 0), (0, 0x0173); registers 485-488 select the
// sensor's binning (1, 3, 1, 3 bin 2; 3, 3, 3, 3 bin 3; 1, 1, 1, 1 full
// resolution) and register 498 is 0x0200 while the sensor bins, else 0.
//
// The rows named above, the power-up set's first five entries and its last
// three (255 = 0, the pause, 0 = 0x0173) are the sensor's. Stand-ins of this
// program (the maker's are not known), as the README tells the user: the
// registers and values of power-up entries 5-474 and of each sub-table's other
// 67 rows (on registers 480-484, 489-497 and 499-551).
struct Doz1600TableEntry {
    uint16_t reg;
    uint16_t value;
};

inline constexpr size_t kDoz1600TableEntries = 784;
inline constexpr size_t kDoz1600PowerUpEntries = 478;
inline constexpr size_t kDoz1600ReadoutEntries = 75;
inline constexpr uint16_t kDoz1600WaitRegister = 0xFFFF;

// The sensor's readout modes, one sub-table each.
enum class Doz1600Readout : uint8_t {
    sensorBin2,  // also hardware bin 4, which bins 2 x 2 more in software
    sensorBin3,
    full12Bit,
    full10Bit,
};

extern const std::array<Doz1600TableEntry, kDoz1600TableEntries> kDoz1600Table;

// The power-up set (with its pause).
std::span<const Doz1600TableEntry, kDoz1600PowerUpEntries> doz1600PowerUpSet();
// The sub-table of a readout mode.
std::span<const Doz1600TableEntry, kDoz1600ReadoutEntries> doz1600Readout(Doz1600Readout mode);
