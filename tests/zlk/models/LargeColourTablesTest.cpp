/*
 * Checks the fixed sensor register sets of the ZOD128IZ and VAR094AD tables and the readout-mode
 * records built on them. One test checks each set's shape: its size, its two end entries,
 * registers within 0x200–0x2FF, byte-sized values and strictly ascending registers. Another
 * compares the register order of one camera's readout sets, a third looks up chosen rows by
 * register, and the last checks that each mode record points at its named set and holds its own
 * FPGA, line-length and output values. The tests share no state: each builds a local list of
 * expectations and loops over it under a SCOPED_TRACE naming the set, so a failure shows which
 * table broke.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zlk/models/Var094Tables.h"
#include "zlk/models/Zod128Tables.h"

// The register sets of the ZOD128IZ and the VAR094AD: sizes, order and the rows
// that the cameras' behaviour depends on.
namespace large_colour_tables_test {

// Expected shape of one set: entries is the size it must have, and first and last are the entries
// that must sit at its two ends.
struct NamedSet {
    std::string name;
    std::span<const SensorRegisterEntry> set;
    size_t entries;
    SensorRegisterEntry first;
    SensorRegisterEntry last;
};

TEST(LargeColourTables, SetsHaveTheirSizesEndsAndAscendingByteRegisters) {
    const std::vector<NamedSet> sets{
        {"ZOD128IZ power-up", zod128::kPowerUpSet, 41, {0x201, 0xA2}, {0x2F8, 0x10}},
        {"ZOD128IZ bin 3", zod128::kBin3Set, 30, {0x201, 0xA2}, {0x2A5, 0x79}},
        {"ZOD128IZ HighSpeed", zod128::kHighSpeedSet, 29, {0x201, 0x02}, {0x2A5, 0x79}},
        {"ZOD128IZ normal", zod128::kNormalSet, 30, {0x201, 0xA2}, {0x2A5, 0x99}},
        {"VAR094AD power-up", var094::kPowerUpSet, 19, {0x201, 0xA2}, {0x2F8, 0x10}},
        {"VAR094AD bin 3", var094::kBin3Set, 33, {0x21E, 0x02}, {0x2B1, 0x90}},
        {"VAR094AD normal", var094::kNormalSet, 33, {0x21E, 0x48}, {0x2B1, 0xCA}},
    };
    for (const NamedSet& s : sets) {
        SCOPED_TRACE(s.name);
        // ASSERT returns from the whole test body, so a wrong size also skips the sets after this
        // one; it also keeps front() and back() off a set of unexpected length.
        ASSERT_EQ(s.set.size(), s.entries);
        EXPECT_EQ(s.set.front().reg, s.first.reg);
        EXPECT_EQ(s.set.front().value, s.first.value);
        EXPECT_EQ(s.set.back().reg, s.last.reg);
        EXPECT_EQ(s.set.back().value, s.last.value);
        for (size_t i = 0; i < s.set.size(); ++i) {
            EXPECT_GE(s.set[i].reg, 0x200) << "entry " << i;
            EXPECT_LE(s.set[i].reg, 0x2FF) << "entry " << i;
            EXPECT_LE(s.set[i].value, 0xFF) << "entry " << i;
            if (i > 0) {
                // Strictly greater means no register appears twice in a set, which the by-register
                // lookup in SetsHoldTheGivenValues relies on to find the only entry.
                EXPECT_GT(s.set[i].reg, s.set[i - 1].reg) << "entry " << i;
            }
        }
    }
}

// The readout sets of one camera write the same registers in the same order,
// except that the ZOD128IZ's HighSpeed set leaves out 0x27C.
TEST(LargeColourTables, ReadoutSetsOfACameraWriteTheSameRegisters) {
    // The default skipped value of 0 removes nothing, since every register is at least 0x200 by
    // the first test's range check.
    auto registers = [](std::span<const SensorRegisterEntry> set, uint16_t skipped = 0) {
        std::vector<uint16_t> out;
        for (const SensorRegisterEntry& e : set) {
            if (e.reg != skipped) {
                out.push_back(e.reg);
            }
        }
        return out;
    };
    EXPECT_EQ(registers(zod128::kBin3Set), registers(zod128::kNormalSet));
    EXPECT_EQ(registers(zod128::kHighSpeedSet), registers(zod128::kNormalSet, 0x27C));
    // Together with the line above, this shows that the normal set holds 0x27C exactly once and
    // the HighSpeed set not at all.
    EXPECT_EQ(registers(zod128::kHighSpeedSet).size(), registers(zod128::kNormalSet).size() - 1);
    EXPECT_EQ(registers(var094::kBin3Set), registers(var094::kNormalSet));
}

// Rows picked across each set, where the modes differ.
TEST(LargeColourTables, SetsHoldTheGivenValues) {
    struct Row {
        std::string set;
        std::span<const SensorRegisterEntry> entries;
        uint16_t reg;
        uint16_t value;
    };
    const std::vector<Row> rows{
        {"ZOD128IZ power-up", zod128::kPowerUpSet, 0x248, 0x6E},
        {"ZOD128IZ power-up", zod128::kPowerUpSet, 0x29B, 0xFF},
        {"ZOD128IZ power-up", zod128::kPowerUpSet, 0x2B1, 0xCA},
        {"ZOD128IZ bin 3", zod128::kBin3Set, 0x21E, 0x02},
        {"ZOD128IZ bin 3", zod128::kBin3Set, 0x27C, 0x01},
        {"ZOD128IZ bin 3", zod128::kBin3Set, 0x27F, 0x0C},
        {"ZOD128IZ HighSpeed", zod128::kHighSpeedSet, 0x21E, 0x08},
        {"ZOD128IZ HighSpeed", zod128::kHighSpeedSet, 0x232, 0xDB},
        {"ZOD128IZ HighSpeed", zod128::kHighSpeedSet, 0x25C, 0xBD},
        {"ZOD128IZ HighSpeed", zod128::kHighSpeedSet, 0x283, 0x5F},
        {"ZOD128IZ HighSpeed", zod128::kHighSpeedSet, 0x289, 0x50},
        {"ZOD128IZ normal", zod128::kNormalSet, 0x21E, 0x48},
        {"ZOD128IZ normal", zod128::kNormalSet, 0x262, 0x09},
        {"ZOD128IZ normal", zod128::kNormalSet, 0x27B, 0xC0},
        {"ZOD128IZ normal", zod128::kNormalSet, 0x283, 0x1E},
        {"VAR094AD power-up", var094::kPowerUpSet, 0x211, 0x02},
        {"VAR094AD power-up", var094::kPowerUpSet, 0x248, 0x6F},
        {"VAR094AD power-up", var094::kPowerUpSet, 0x258, 0x30},
        {"VAR094AD bin 3", var094::kBin3Set, 0x261, 0x90},
        {"VAR094AD bin 3", var094::kBin3Set, 0x27C, 0x02},
        {"VAR094AD bin 3", var094::kBin3Set, 0x28F, 0x15},
        {"VAR094AD bin 3", var094::kBin3Set, 0x2A5, 0xB1},
        {"VAR094AD normal", var094::kNormalSet, 0x264, 0xAE},
        {"VAR094AD normal", var094::kNormalSet, 0x275, 0xFF},
        {"VAR094AD normal", var094::kNormalSet, 0x28F, 0x05},
        {"VAR094AD normal", var094::kNormalSet, 0x2A5, 0x99},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.set);
        // The projection compares only reg, so this yields the first entry for the register; with
        // ascending registers it is the only one.
        const auto found = std::ranges::find(r.entries, r.reg, &SensorRegisterEntry::reg);
        // This stops before found is dereferenced when the register is absent from the set.
        ASSERT_NE(found, r.entries.end()) << std::hex << r.reg;
        EXPECT_EQ(found->value, r.value) << std::hex << r.reg;
    }
}

TEST(LargeColourTables, ReadoutModesCarryTheirSetsAndValues) {
    struct Mode {
        std::string name;
        const Ver071ReadoutMode& mode;
        std::span<const SensorRegisterEntry> set;
        uint8_t fpgaRegister6;
        int32_t minLineLength;
        uint8_t streamValue;
        uint8_t output8Bit;
        // None where the mode serves 8-bit output only.
        std::optional<uint8_t> output16Bit;
    };
    const std::vector<Mode> modes{
        {"ZOD128IZ bin 3", zod128::kBin3Mode, zod128::kBin3Set, 0, 368, 0x24, 0x00, 0x10},
        {"ZOD128IZ HighSpeed", zod128::kHighSpeedMode, zod128::kHighSpeedSet, 4, 514, 0x14, 0x00,
         std::nullopt},
        {"ZOD128IZ normal", zod128::kNormalMode, zod128::kNormalSet, 4, 706, 0x04, 0x01, 0x11},
        {"VAR094AD bin 3", var094::kBin3Mode, var094::kBin3Set, 0, 240, 0x54, 0x00, 0x10},
        {"VAR094AD normal", var094::kNormalMode, var094::kNormalSet, 3, 858, 0x04, 0x01, 0x11},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        // Comparing data() pointers requires the mode to refer to the very storage of the named
        // set, not an equal copy.
        EXPECT_EQ(m.mode.registers.data(), m.set.data());
        EXPECT_EQ(m.mode.registers.size(), m.set.size());
        EXPECT_EQ(m.mode.fpgaRegister6, m.fpgaRegister6);
        EXPECT_EQ(m.mode.minLineLength, m.minLineLength);
        EXPECT_EQ(m.mode.streamValue, m.streamValue);
        EXPECT_EQ(m.mode.output8Bit, m.output8Bit);
        // The ZOD128IZ HighSpeed mode's 16-bit field is left unchecked, since its expectation
        // holds no value.
        if (m.output16Bit) {
            EXPECT_EQ(m.mode.output16Bit, *m.output16Bit);
        }
    }
}

}  // namespace large_colour_tables_test
