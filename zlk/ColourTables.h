#pragma once

#include <array>
#include <cstdint>

// Fixed-point BT.601 colour conversion: entry i of the table of coefficient c is
// trunc(i x c x 65536). A colour's Y, U or V is the sum of three entries
// (and its offset times 65536) shifted right by 16.
namespace colour_tables {

using Table = std::array<int32_t, 256>;

constexpr Table scaled(double coefficient) {
    Table table{};
    for (int i = 0; i < 256; ++i) {
        table[i] = static_cast<int32_t>(i * coefficient * 65536);
    }
    return table;
}

inline constexpr Table kRedY = scaled(0.257);
inline constexpr Table kGreenY = scaled(0.504);
inline constexpr Table kBlueY = scaled(0.098);
// 0.439 is the blue coefficient of U and the red coefficient of V.
inline constexpr Table kChroma439 = scaled(0.439);
inline constexpr Table kBlueV = scaled(0.071);
inline constexpr Table kGreenV = scaled(0.368);
inline constexpr Table kGreenU = scaled(0.291);
inline constexpr Table kRedU = scaled(0.148);

}  // namespace colour_tables

// The luminance tables as 16-bit arithmetic, for loops that cannot look tables
// up. For the coefficients 0.257, 0.504 and 0.098, i x c x 65536 is i x k x
// 8192 / 125 with k = 257, 504, 98, and every entry equals
//     i x high x 256 + i x low + (i x rest) / 125,
// high and low the bytes of the quotient of k x 8192 / 125 and rest its
// remainder (checked below for every entry). With H and L the sums of the
// three channels' high and low (rest included) parts, each below 2^16,
//     Y = (T_r + T_g + T_b) >> 16 = (H + (L >> 8)) >> 8
// exactly, since H x 256 + L is the sum of the entries.
namespace colour_tables {

struct LumaTerm {
    uint16_t high;
    uint16_t low;
    uint16_t rest;
};

constexpr LumaTerm lumaTerm(uint32_t thousandths) {
    const uint32_t whole = thousandths * 8192 / 125;
    return {static_cast<uint16_t>(whole >> 8), static_cast<uint16_t>(whole & 0xFF),
            static_cast<uint16_t>(thousandths * 8192 % 125)};
}

inline constexpr LumaTerm kRedLuma = lumaTerm(257);
inline constexpr LumaTerm kGreenLuma = lumaTerm(504);
inline constexpr LumaTerm kBlueLuma = lumaTerm(98);

// v / 125 for v < 2^15 as a 16 x 16-bit high product and a shift.
constexpr uint16_t quotient125(uint16_t v) {
    return static_cast<uint16_t>((static_cast<uint32_t>(v) * 33555u) >> 16) >> 6;
}

constexpr bool lumaTermsHold() {
    for (uint32_t v = 0; v <= 255 * 124; ++v) {
        if (quotient125(static_cast<uint16_t>(v)) != v / 125) {
            return false;
        }
    }
    const LumaTerm terms[] = {kRedLuma, kGreenLuma, kBlueLuma};
    const Table* tables[] = {&kRedY, &kGreenY, &kBlueY};
    uint32_t highSum = 0;
    uint32_t lowSum = 0;
    for (int c = 0; c < 3; ++c) {
        const LumaTerm t = terms[c];
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t entry = i * t.high * 256 + i * t.low + i * t.rest / 125;
            if (entry != static_cast<uint32_t>((*tables[c])[i])) {
                return false;
            }
        }
        highSum += 255 * t.high;
        lowSum += 255 * t.low + quotient125(static_cast<uint16_t>(255 * t.rest));
    }
    return highSum + (lowSum >> 8) < 65536 && lowSum < 65536;
}
static_assert(lumaTermsHold());

}  // namespace colour_tables
