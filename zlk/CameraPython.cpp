/*
 * Holds the sensor's register sequences as constexpr tables of steps and plays them through fx3,
 * one transfer per step, in table order. Each public sequence method only hands its table to
 * RunSteps. The readout upload is the one sequence with logic: it stops the readout, sets up, then
 * writes the chosen program's five word blocks to consecutive registers from kProgramRegister,
 * running the mode steps before the third block and storing each block's start index after it.
 * Every method reports only the result of its last transfer, so an earlier failure is not seen by
 * the caller.
 */
#include "zlk/CameraPython.h"

#include <array>

namespace {

using Step = CCameraPython::RegisterStep;

// Marks the step with kWholeRegister in lo, which makes RunSteps write the whole register; hi is
// unused and left 0.
constexpr Step Whole(uint16_t reg, uint16_t value) {
    return {reg, CCameraPython::kWholeRegister, 0, value};
}
// Bit range lo..hi inclusive: Bits(17, 8, 12, 1) sets the five bits 8-12 of register 17 to 1 and
// leaves the others.
constexpr Step Bits(uint16_t reg, uint8_t lo, uint8_t hi, uint16_t value) {
    return {reg, lo, hi, value};
}
// A one-bit field, lo equal to hi.
constexpr Step Bit(uint16_t reg, uint8_t bit, uint16_t value) {
    return {reg, bit, bit, value};
}

constexpr Step kInitRegs1[] = {Whole(8, 0x0099), Whole(9, 0x0009), Whole(10, 0x0999)};

// Order matters: each step is its own transfer, so a field written twice in a row, as bits 12-14
// of register 32, first goes to 0 and then to 2.
constexpr Step kInitRegs2[] = {
    Bit(2, 0, 0),        Bit(2, 1, 0),        Bit(32, 3, 0),      Bit(32, 2, 1),
    Bits(32, 12, 14, 0), Bits(32, 12, 14, 2), Bits(32, 4, 5, 0),  Bit(20, 0, 0),
    Bits(17, 13, 14, 1), Bits(17, 8, 12, 1),  Bits(17, 0, 7, 19), Bits(26, 0, 7, 128),
    Bits(26, 8, 10, 2),  Bits(26, 12, 14, 2), Bits(27, 0, 7, 45), Bits(27, 8, 15, 61),
    Bits(8, 0, 3, 0),    Bits(8, 4, 7, 0),    Bit(16, 2, 0),      Bit(16, 0, 1),
    Bit(16, 1, 1),
};

constexpr Step kInitRegs3[] = {Bits(9, 0, 3, 0), Bit(32, 1, 1), Bit(34, 0, 1), Bit(128, 15, 0)};

constexpr Step kInitRegs4[] = {
    Bit(65, 0, 1),      Bit(129, 13, 0),      Bits(211, 4, 6, 4),   Bit(192, 15, 0),
    Bits(194, 6, 7, 0), Whole(197, 1),        Bits(224, 0, 3, 2),   Bits(224, 4, 7, 0),
    Bits(129, 1, 9, 0), Bit(129, 0, 1),       Bit(211, 3, 1),       Bits(207, 0, 7, 0),
    Bit(129, 15, 1),    Bits(128, 0, 7, 20),  Bits(128, 8, 10, 7),  Bits(128, 11, 14, 8),
    Bits(204, 0, 4, 3), Bits(204, 5, 12, 15), Bits(41, 8, 10, 0),   Bits(41, 11, 12, 1),
    Bits(42, 4, 6, 1),  Bit(211, 1, 0),       Bit(215, 1, 1),       Bit(215, 2, 1),
    Bit(215, 3, 1),     Bit(215, 4, 1),       Bit(215, 9, 0),       Bit(215, 11, 0),
    Bit(215, 12, 1),    Bit(227, 4, 0),       Bit(43, 1, 0),        Bit(43, 2, 0),
    Bit(43, 3, 1),      Bit(43, 0, 0),        Bits(70, 0, 3, 1),    Bits(70, 4, 7, 1),
    Bits(70, 8, 11, 1), Bits(70, 12, 15, 1),  Bits(67, 0, 3, 5),    Bits(67, 4, 7, 6),
    Bits(67, 8, 11, 6), Bits(67, 12, 15, 0),  Bits(66, 0, 3, 6),    Bits(66, 4, 7, 12),
    Bits(68, 0, 3, 5),  Bit(194, 9, 1),       Bits(192, 11, 13, 1),
};

// Register 10's three four-bit fields go to 0 here and to 9 in kPowerDown; bits 0-2 of register
// 112 all go to 1.
constexpr Step kPowerUp[] = {
    Bit(32, 0, 1), Bits(10, 0, 3, 0), Bits(10, 4, 7, 0), Bits(10, 8, 11, 0), Bit(64, 0, 1),
    Bit(72, 0, 1), Bit(72, 1, 1),     Bit(72, 2, 1),     Bit(42, 0, 1),      Bit(42, 1, 1),
    Bit(40, 0, 1), Bit(40, 1, 1),     Bit(40, 2, 0),     Bit(48, 0, 1),      Bits(112, 0, 2, 7),
};

// Readout off, then the power-up undone in the same order.
constexpr Step kPowerDown[] = {
    Bit(192, 0, 0),     Bit(32, 0, 0), Bits(10, 0, 3, 9), Bits(10, 4, 7, 9),
    Bits(10, 8, 11, 9), Bit(64, 0, 0), Bit(72, 0, 0),     Bit(72, 1, 0),
    Bit(72, 2, 0),      Bit(42, 0, 0), Bit(42, 1, 0),     Bit(40, 0, 0),
    Bit(40, 1, 0),      Bit(40, 2, 0), Bit(48, 0, 0),     Bits(112, 0, 2, 0),
};

// Bit 0 of register 192, the same bit that kPowerDown and kProgramStop clear first.
constexpr Step kSensorStart[] = {Bit(192, 0, 1)};
constexpr Step kSensorStop[] = {Bit(192, 0, 0)};

// The readout programs: five blocks of words written from register 384 on, each
// followed by the writes of its start index; the mode's steps come after block 2.
// The first six words of block 1 and the last three of each block 5 are the
// sensor's; every other word (82 of the normal program's 91, 86 of the HighSpeed
// program's 95) is a stand-in of this program (the maker's are not known), as
// the README tells the user.
constexpr Step kProgramStop[] = {Bit(192, 0, 0), Bit(192, 1, 0), Bit(194, 0, 0), Bit(194, 1, 0)};

// Run right after kProgramStop; its result is the only one LoadReadoutProgram keeps from the fixed
// steps, until the index writes replace it.
constexpr Step kProgramSetUp[] = {
    Bits(42, 12, 15, 4), Bit(43, 0, 0),      Bits(42, 8, 10, 1),  Bits(42, 4, 6, 1),
    Bits(43, 4, 6, 0),   Bits(72, 4, 6, 1),  Bits(72, 8, 10, 0),  Bits(72, 12, 14, 0),
    Bit(215, 10, 0),     Bits(41, 0, 3, 15), Bits(65, 12, 15, 3),
};

// Blocks 1 and 2 are shared by both programs, so only blocks 3 to 5 and the mode steps set the two
// variants apart.
constexpr uint16_t kBlock1[32] = {
    0xC800, 0xFB1F, 0xFB1F, 0xFB12, 0xF903, 0xF802, 0x32F2, 0x90B1, 0x7AA2, 0x7001, 0xA452,
    0x0D51, 0x7002, 0xA8A1, 0x9DB2, 0x81F1, 0xED62, 0xD941, 0x1F12, 0xEE91, 0xF2C2, 0x01E1,
    0x2872, 0x5331, 0x8022, 0x2281, 0xB9D2, 0xAFD1, 0x9582, 0x3B21, 0xD332, 0x0471,
};
constexpr uint16_t kBlock2[8] = {0x32E2, 0x4BC1, 0x7492, 0x5111, 0x5842, 0x5461, 0x9DF2, 0x95B1};

// 17 words each: 32 + 8 + 3 x 17 = 91 words in the normal program.
constexpr uint16_t kNormalBlock3[17] = {0x05A2, 0x5501, 0x4F52, 0xD251, 0x3B02, 0x4DA1,
                                        0x88B2, 0x06F1, 0xF862, 0x3E41, 0x4A12, 0x3391,
                                        0x3DC2, 0x26E1, 0x9372, 0x5831, 0x0B22};
constexpr uint16_t kNormalBlock4[17] = {0x0781, 0x64D2, 0x74D1, 0x6082, 0xE021, 0xBE32,
                                        0x8971, 0x3DE2, 0xB0C1, 0x9F92, 0x9611, 0xA342,
                                        0x7961, 0x08F2, 0x9AB1, 0x90A2, 0x3A01};
constexpr uint16_t kNormalBlock5[17] = {0xFA52, 0x9751, 0x0602, 0xF2A1, 0x73B2, 0x8BF1,
                                        0x0362, 0xA341, 0x7512, 0x7891, 0x88C2, 0x4BE1,
                                        0xFE72, 0x5D31, 0x10B4, 0x00B1, 0x0030};

// 18 + 19 + 18 = 55 words, so the HighSpeed program has 32 + 8 + 55 = 95.
constexpr uint16_t kHighSpeedBlock3[18] = {0x9622, 0xEC81, 0x0FD2, 0x39D1, 0x2B82, 0x8521,
                                           0xA932, 0x0E71, 0x48E2, 0x15C1, 0xCA92, 0xDB11,
                                           0xEE42, 0x9E61, 0x73F2, 0x9FB1, 0x1BA2, 0x1F01};
constexpr uint16_t kHighSpeedBlock4[19] = {0xA552, 0x5C51, 0xD102, 0x97A1, 0x5EB2, 0x10F1, 0x0E62,
                                           0x0841, 0xA012, 0xBD91, 0xD3C2, 0x70E1, 0x6972, 0x6231,
                                           0x2122, 0xD181, 0xBAD2, 0xFED1, 0xF682};
constexpr uint16_t kHighSpeedBlock5[18] = {0x2A21, 0x9432, 0x9371, 0x53E2, 0x7AC1, 0xF592,
                                           0x2011, 0x3942, 0xC361, 0xDEF2, 0xA4B1, 0xA6A2,
                                           0x0401, 0x5052, 0x2151, 0x10B4, 0x00B1, 0x0030};

// The two modes differ in bits 2-3 of register 192, bits 0-4 of register 204 (3 against 1) and
// bits 4-7 of register 65 (8 against 2); kInitRegs4 already writes the normal value 3 into
// register 204.
constexpr Step kNormalMode[] = {Bit(192, 2, 0), Bit(192, 3, 0), Bits(204, 0, 4, 3),
                                Bits(65, 4, 7, 8)};
constexpr Step kHighSpeedMode[] = {Bit(192, 2, 1), Bit(192, 3, 1), Bits(204, 0, 4, 1),
                                   Bits(65, 4, 7, 2)};

// Where each block's start index goes (bits of a register; block 5 has two).
struct IndexField {
    // A reg of 0 marks an unused slot, which LoadReadoutProgram skips.
    uint16_t reg;
    uint8_t lo;
    uint8_t hi;
};
// Indexed by block number from 0; only block 5 fills its second slot, so its one start index is
// written to both register 221 and register 222.
constexpr std::array<std::array<IndexField, 2>, 5> kIndexFields{{
    {{{216, 0, 6}, {0, 0, 0}}},
    {{{219, 0, 6}, {0, 0, 0}}},
    {{{220, 0, 6}, {0, 0, 0}}},
    {{{220, 8, 14}, {0, 0, 0}}},
    {{{221, 0, 6}, {222, 0, 6}}},
}};

// The spans point into the constexpr arrays of this file, which have static storage, so they stay
// valid for the whole program.
struct ReadoutProgram {
    std::array<std::span<const uint16_t>, 5> blocks;
    std::span<const Step> mode;
};

constexpr ReadoutProgram kNormalProgram{
    {kBlock1, kBlock2, kNormalBlock3, kNormalBlock4, kNormalBlock5}, kNormalMode};
constexpr ReadoutProgram kHighSpeedProgram{
    {kBlock1, kBlock2, kHighSpeedBlock3, kHighSpeedBlock4, kHighSpeedBlock5}, kHighSpeedMode};

// Sums the block lengths at compile time; with the static_asserts below, a block whose length is
// edited stops the build until the expected total is changed too.
constexpr size_t Words(const ReadoutProgram& program) {
    size_t words = 0;
    for (const auto& block : program.blocks) {
        words += block.size();
    }
    return words;
}
static_assert(Words(kNormalProgram) == 91);
static_assert(Words(kHighSpeedProgram) == 95);

}  // namespace

// Every step runs even after one fails; the result is that of the last step only, and an empty
// span gives true.
bool CCameraPython::RunSteps(std::span<const RegisterStep> steps) {
    bool last = true;
    for (const RegisterStep& step : steps) {
        last = step.lo == kWholeRegister
                   ? fx3.WriteCameraRegister(step.reg, step.value)
                   : fx3.SetCameraRegisterBits(step.reg, step.lo, step.hi, step.value);
    }
    return last;
}

bool CCameraPython::InitRegs1() {
    return RunSteps(kInitRegs1);
}

bool CCameraPython::InitRegs2() {
    return RunSteps(kInitRegs2);
}

bool CCameraPython::InitRegs3() {
    return RunSteps(kInitRegs3);
}

bool CCameraPython::InitRegs4() {
    return RunSteps(kInitRegs4);
}

bool CCameraPython::SensorPowerUp() {
    return RunSteps(kPowerUp);
}

bool CCameraPython::SensorPowerDown() {
    return RunSteps(kPowerDown);
}

bool CCameraPython::SensorStart() {
    return RunSteps(kSensorStart);
}

bool CCameraPython::SensorStop() {
    return RunSteps(kSensorStop);
}

bool CCameraPython::LoadReadoutRegs() {
    return LoadReadoutProgram(false);
}

bool CCameraPython::LoadReadoutRegsHighSpeed() {
    return LoadReadoutProgram(true);
}

// Readout is stopped first so that the program registers are not rewritten while it runs; the
// results of the stop, mode and word writes are all dropped.
bool CCameraPython::LoadReadoutProgram(bool highSpeed) {
    const ReadoutProgram& program = highSpeed ? kHighSpeedProgram : kNormalProgram;
    RunSteps(kProgramStop);
    bool last = RunSteps(kProgramSetUp);
    // Counts words from the first program register: word i of the whole program goes to register
    // 384 + i, across block boundaries.
    uint16_t index = 0;
    for (size_t b = 0; b < program.blocks.size(); ++b) {
        if (b == 2) {
            RunSteps(program.mode);
        }
        for (const uint16_t word : program.blocks[b]) {
            fx3.WriteCameraRegister(static_cast<uint16_t>(kProgramRegister + index), word);
            ++index;
        }
        // After a block, index minus its size is its first word: normal starts 0, 32, 40, 57, 74;
        // HighSpeed 0, 32, 40, 58, 77, each within the seven bits of its field.
        const uint16_t start = static_cast<uint16_t>(index - program.blocks[b].size());
        for (const IndexField& field : kIndexFields[b]) {
            if (field.reg != 0) {
                // Every block has a used field, so last ends as the result of block 5's write to
                // register 222, replacing the kProgramSetUp result.
                last = fx3.SetCameraRegisterBits(field.reg, field.lo, field.hi, start);
            }
        }
    }
    return last;
}
