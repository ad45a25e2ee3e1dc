#include "image/VectorStretch.h"

#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define VP_VECTOR_STRETCH 1
#include <immintrin.h>
#endif

namespace {

constexpr int kSixteenBitValues = 65536;
// Whole origins up to this size keep v - origin exact in 32-bit lanes, where
// converting it to float rounds it as the table's double-to-float conversion does.
constexpr double kOriginLimit = 1 << 30;

}  // namespace

#ifdef VP_VECTOR_STRETCH

// Functions compiled for AVX2 and FMA; only reached once supported() said yes.
#define VP_AVX2 __attribute__((target("avx2,fma")))

namespace {

constexpr int kBlock = 16;  // samples a step

// Byte layouts of a pixel: Format_RGB888 is red, green, blue; Format_RGB32 is
// the word 0xffRRGGBB, which a little-endian machine stores blue first.
struct ThreeByteLayout {
    static constexpr int kBytes = 3;
    static constexpr int kRed = 0;
    static constexpr bool kAlpha = false;
};

struct FourByteLayout {
    static constexpr int kBytes = 4;
    static constexpr int kRed = 2;
    static constexpr bool kAlpha = true;
};

using ByteShuffle = std::array<int8_t, 16>;
constexpr int8_t kZeroByte = -128;  // a shuffle index with the top bit writes 0

// The shuffles that spread sixteen levels (one byte each) over a block of
// sixteen pixels, one per 16-byte part: byte b of the block is channel
// b % kBytes of pixel b / kBytes, and takes the pixel's byte where `keep` holds
// for the channel.
template <typename Layout, typename Keep>
constexpr std::array<ByteShuffle, Layout::kBytes> blockShuffles(Keep keep) {
    std::array<ByteShuffle, Layout::kBytes> parts{};
    for (int part = 0; part < Layout::kBytes; ++part) {
        for (int index = 0; index < 16; ++index) {
            const int byte = 16 * part + index;
            parts[part][index] = keep(byte % Layout::kBytes)
                                     ? static_cast<int8_t>(byte / Layout::kBytes)
                                     : kZeroByte;
        }
    }
    return parts;
}

// The level goes into the colour channels; a saturated pixel turns all but red to 0.
template <typename Layout>
constexpr auto kLevelShuffles = blockShuffles<Layout>([](int channel) { return channel < 3; });
template <typename Layout>
constexpr auto kClearShuffles = blockShuffles<Layout>([](int channel) {
    return channel < 3 && channel != Layout::kRed;
});

struct Factors {
    __m256i origin;
    __m256 step;
    __m256 reciprocal;
    __m256 half;
};

// round(y) for 0 <= y < 2^23 is trunc(y + c) with c the float just below one
// half: an exact half still carries over, and 0.49999997 does not. The refined
// quotient is rounded so; the direct one adds c within its fused operation.
constexpr float kJustBelowHalf = 0x1.fffffep-2f;

VP_AVX2 inline Factors factorsOf(int32_t origin, float step, float reciprocal) {
    return {_mm256_set1_epi32(origin), _mm256_set1_ps(step), _mm256_set1_ps(reciprocal),
            _mm256_set1_ps(kJustBelowHalf)};
}

// The levels of eight samples held in 32-bit lanes, before clamping, with q =
// v - origin. The direct quotient is the one fused operation q * (1 / step) + c,
// which most stretches reproduce. The refined one corrects the product q * (1 /
// step) once with the exact remainder q - step * product (a single rounding in
// the fused operation), which brings it to the rounded quotient q / step itself.
// Negative levels, and the integer indefinite of a lane out of range, clamp to 0
// when packed.
template <bool Refined>
VP_AVX2 inline __m256i rawLevels(__m256i samples, const Factors& factors) {
    const __m256 q = _mm256_cvtepi32_ps(_mm256_sub_epi32(samples, factors.origin));
    if constexpr (!Refined) {
        return _mm256_cvttps_epi32(_mm256_fmadd_ps(q, factors.reciprocal, factors.half));
    }
    const __m256 estimate = _mm256_mul_ps(q, factors.reciprocal);
    const __m256 remainder = _mm256_fnmadd_ps(factors.step, estimate, q);
    const __m256 quotient = _mm256_fmadd_ps(remainder, factors.reciprocal, estimate);
    return _mm256_cvttps_epi32(_mm256_add_ps(quotient, factors.half));
}

// The levels of sixteen samples, in order, as bytes clamped to 0 ... 255.
template <bool Refined>
VP_AVX2 inline __m128i levelsOf(__m256i samples, const Factors& factors) {
    // Widening within each 128-bit lane gives samples 0-3 and 8-11 in `low`, 4-7
    // and 12-15 in `high`; packing the results within lanes restores the order.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = rawLevels<Refined>(_mm256_unpacklo_epi16(samples, zero), factors);
    const __m256i high = rawLevels<Refined>(_mm256_unpackhi_epi16(samples, zero), factors);
    const __m256i words = _mm256_packs_epi32(low, high);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

VP_AVX2 inline __m128i shuffleOf(const ByteShuffle& shuffle) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle.data()));
}

// Writes one block of sixteen pixels (16 * kBytes bytes) for the samples.
template <typename Layout, bool Refined>
VP_AVX2 inline void writeBlock(__m256i samples, const Factors& factors, uint8_t* out) {
    const __m128i alpha =
        Layout::kAlpha ? _mm_set1_epi32(static_cast<int>(0xff000000u)) : _mm_setzero_si128();
    const __m128i levels = levelsOf<Refined>(samples, factors);
    const __m256i saturated16 = _mm256_cmpeq_epi16(samples, _mm256_set1_epi16(-1));
    auto* target = reinterpret_cast<__m128i*>(out);
    if (_mm256_testz_si256(saturated16, saturated16)) {
        for (int part = 0; part < Layout::kBytes; ++part) {
            __m128i bytes = _mm_shuffle_epi8(levels, shuffleOf(kLevelShuffles<Layout>[part]));
            if constexpr (Layout::kAlpha) {
                bytes = _mm_or_si128(bytes, alpha);
            }
            _mm_storeu_si128(target + part, bytes);
        }
        return;
    }
    // The saturation mark: red at 255, the other channels at 0.
    const __m128i saturated = _mm_packs_epi16(_mm256_castsi256_si128(saturated16),
                                              _mm256_extracti128_si256(saturated16, 1));
    const __m128i marked = _mm_or_si128(levels, saturated);
    for (int part = 0; part < Layout::kBytes; ++part) {
        __m128i bytes = _mm_shuffle_epi8(marked, shuffleOf(kLevelShuffles<Layout>[part]));
        if constexpr (Layout::kAlpha) {
            bytes = _mm_or_si128(bytes, alpha);
        }
        const __m128i cleared =
            _mm_shuffle_epi8(saturated, shuffleOf(kClearShuffles<Layout>[part]));
        _mm_storeu_si128(target + part, _mm_andnot_si128(cleared, bytes));
    }
}

template <typename Layout, bool Refined>
VP_AVX2 void writeRow(const uint16_t* samples, int width, uint8_t* out, int32_t origin, float step,
                      float reciprocal) {
    const Factors factors = factorsOf(origin, step, reciprocal);
    int column = 0;
    for (; column + kBlock <= width; column += kBlock) {
        const __m256i block =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + column));
        writeBlock<Layout, Refined>(block, factors,
                                    out + static_cast<size_t>(column) * Layout::kBytes);
    }
    if (column == width) {
        return;
    }
    // The last few samples go through the same arithmetic from a padded copy.
    const auto rest = static_cast<size_t>(width - column);
    uint16_t tail[kBlock] = {};
    std::memcpy(tail, samples + column, rest * sizeof(uint16_t));
    uint8_t pixels[kBlock * Layout::kBytes];
    writeBlock<Layout, Refined>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail)), factors,
                                pixels);
    std::memcpy(out + static_cast<size_t>(column) * Layout::kBytes, pixels, rest * Layout::kBytes);
}

template <bool Refined>
VP_AVX2 void writeLevelRow(const uint16_t* samples, int width, uint8_t* out, int32_t origin,
                           float step, float reciprocal) {
    const Factors factors = factorsOf(origin, step, reciprocal);
    int column = 0;
    for (; column + kBlock <= width; column += kBlock) {
        const __m256i block =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + column));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + column),
                         levelsOf<Refined>(block, factors));
    }
    if (column == width) {
        return;
    }
    const auto rest = static_cast<size_t>(width - column);
    uint16_t tail[kBlock] = {};
    std::memcpy(tail, samples + column, rest * sizeof(uint16_t));
    uint8_t levels[kBlock];
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(levels),
        levelsOf<Refined>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail)), factors));
    std::memcpy(out + column, levels, rest);
}

// Compares the arithmetic with the table for every sample value.
template <bool Refined>
VP_AVX2 bool reproducesTable(const uint8_t* levels, int32_t origin, float step, float reciprocal) {
    const Factors factors = factorsOf(origin, step, reciprocal);
    const __m256i ramp = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i differences = _mm_setzero_si128();
    for (int first = 0; first < kSixteenBitValues; first += kBlock) {
        const __m256i samples =
            _mm256_add_epi16(_mm256_set1_epi16(static_cast<int16_t>(first)), ramp);
        const __m128i expected = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + first));
        differences =
            _mm_or_si128(differences, _mm_xor_si128(levelsOf<Refined>(samples, factors), expected));
    }
    return _mm_testz_si128(differences, differences) != 0;
}

}  // namespace

bool VectorStretch::supported() {
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return available;
}

bool VectorStretch::reproduces(const uint8_t* levels) const {
    return refined_ ? reproducesTable<true>(levels, origin_, step_, reciprocal_)
                    : reproducesTable<false>(levels, origin_, step_, reciprocal_);
}

void VectorStretch::writeRGB888(const uint16_t* samples, int width, uint8_t* out) const {
    if (refined_) {
        writeRow<ThreeByteLayout, true>(samples, width, out, origin_, step_, reciprocal_);
    } else {
        writeRow<ThreeByteLayout, false>(samples, width, out, origin_, step_, reciprocal_);
    }
}

void VectorStretch::writeRGB32(const uint16_t* samples, int width, uint8_t* out) const {
    if (refined_) {
        writeRow<FourByteLayout, true>(samples, width, out, origin_, step_, reciprocal_);
    } else {
        writeRow<FourByteLayout, false>(samples, width, out, origin_, step_, reciprocal_);
    }
}

void VectorStretch::writeLevels(const uint16_t* samples, int width, uint8_t* out) const {
    if (refined_) {
        writeLevelRow<true>(samples, width, out, origin_, step_, reciprocal_);
    } else {
        writeLevelRow<false>(samples, width, out, origin_, step_, reciprocal_);
    }
}

#else  // no vector code for this processor: every stretch stays with the table

bool VectorStretch::supported() {
    return false;
}

bool VectorStretch::reproduces(const uint8_t*) const {
    return false;
}

void VectorStretch::writeRGB888(const uint16_t*, int, uint8_t*) const {}

void VectorStretch::writeRGB32(const uint16_t*, int, uint8_t*) const {}

void VectorStretch::writeLevels(const uint16_t*, int, uint8_t*) const {}

#endif

// A step of 0 leaves every level at 0, which a reciprocal of 0 gives as well.
VectorStretch::VectorStretch(int32_t origin, float step, bool refined)
    : origin_(origin),
      step_(step),
      reciprocal_(step != 0 ? 1.0f / step : 0.0f),
      refined_(refined) {}

std::optional<VectorStretch> VectorStretch::matching(double origin, float step,
                                                     std::span<const uint8_t> levels) {
    if (!supported() || levels.size() != kSixteenBitValues || !(std::abs(origin) <= kOriginLimit) ||
        origin != std::trunc(origin)) {
        return std::nullopt;
    }
    // The direct quotient is the cheaper; the refined one takes what it misses.
    for (const bool refined : {false, true}) {
        const VectorStretch stretch(static_cast<int32_t>(origin), step, refined);
        if (stretch.reproduces(levels.data())) {
            return stretch;
        }
    }
    return std::nullopt;
}
