#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The sensor set-up of the ZUR120 family, written by InitCamera in order with
// 16-bit register writes: one copy for both cameras.
//
// Entry 0 resets the sensor through the stream-control register 0x301A; entries 1
// and 106 are pauses (register kZur120WaitRegister, value in milliseconds), known
// by their place; entries 3 to 81 are the sequencer's program, 79 words written
// one after the other to kZur120SequencerPort. Entry 85 is the black level, 102
// the gain range, 105 starts and 107 stops the stream, 108 is the exposure and
// 109-112 program the 50 MHz high-speed clock.
struct Zur120RegisterEntry {
    uint16_t reg;
    uint16_t value;
};

inline constexpr size_t kZur120InitEntries = 118;
inline constexpr size_t kZur120FirstWait = 1;
inline constexpr size_t kZur120SecondWait = 106;
inline constexpr uint16_t kZur120WaitRegister = 0xFFFF;
inline constexpr size_t kZur120SequencerFirst = 3;
inline constexpr size_t kZur120SequencerWords = 79;
inline constexpr uint16_t kZur120SequencerPort = 0x3086;

extern const std::array<Zur120RegisterEntry, kZur120InitEntries> kZur120InitTable;
