#include "zlk/device/ZLKBgrSplit.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZLK_SPLIT_SSSE3 1
#endif

namespace {

void splitScalar(const uint8_t* bgr, size_t first, size_t pixels, uint16_t* red, uint16_t* green,
                 uint16_t* blue) {
    for (size_t i = first; i < pixels; ++i) {
        blue[i] = static_cast<uint16_t>(bgr[3 * i] << 8);
        green[i] = static_cast<uint16_t>(bgr[3 * i + 1] << 8);
        red[i] = static_cast<uint16_t>(bgr[3 * i + 2] << 8);
    }
}

#ifdef ZLK_SPLIT_SSSE3

// Sixteen pixels at a time: their 48 bytes are loaded as three vectors, and each
// channel's eight low and eight high pixels are gathered by two byte shuffles
// into the high bytes of eight 16-bit samples (the low bytes stay 0).
struct ShuffleMasks {
    // [channel 0 blue, 1 green, 2 red][half][first or second source vector]
    __m128i mask[3][2][2];
};

__attribute__((target("ssse3"))) ShuffleMasks makeMasks() {
    ShuffleMasks masks;
    for (int channel = 0; channel < 3; ++channel) {
        for (int half = 0; half < 2; ++half) {
            alignas(16) int8_t bytes[2][16];
            for (auto& source : bytes) {
                for (int8_t& byte : source) {
                    byte = -128;  // the shuffle writes 0
                }
            }
            // The low half reads vectors 0 and 1, the high half vectors 1 and 2.
            for (int pixel = 0; pixel < 8; ++pixel) {
                const int index = 3 * (pixel + 8 * half) + channel - 16 * half;
                bytes[index / 16][2 * pixel + 1] = static_cast<int8_t>(index % 16);
            }
            for (int source = 0; source < 2; ++source) {
                masks.mask[channel][half][source] =
                    _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[source]));
            }
        }
    }
    return masks;
}

__attribute__((target("ssse3"))) void splitSsse3(const uint8_t* bgr, size_t pixels, uint16_t* red,
                                                 uint16_t* green, uint16_t* blue) {
    static const ShuffleMasks masks = makeMasks();
    uint16_t* const planes[3] = {blue, green, red};
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(bgr + 3 * i);
        const __m128i vectors[3] = {_mm_loadu_si128(in), _mm_loadu_si128(in + 1),
                                    _mm_loadu_si128(in + 2)};
        for (int channel = 0; channel < 3; ++channel) {
            const auto& mask = masks.mask[channel];
            const __m128i low = _mm_or_si128(_mm_shuffle_epi8(vectors[0], mask[0][0]),
                                             _mm_shuffle_epi8(vectors[1], mask[0][1]));
            const __m128i high = _mm_or_si128(_mm_shuffle_epi8(vectors[1], mask[1][0]),
                                              _mm_shuffle_epi8(vectors[2], mask[1][1]));
            auto* out = reinterpret_cast<__m128i*>(planes[channel] + i);
            _mm_storeu_si128(out, low);
            _mm_storeu_si128(out + 1, high);
        }
    }
    splitScalar(bgr, i, pixels, red, green, blue);
}

#endif

}  // namespace

void zlkSplitBgr(const uint8_t* bgr, size_t pixels, uint16_t* red, uint16_t* green,
                 uint16_t* blue) {
#ifdef ZLK_SPLIT_SSSE3
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        splitSsse3(bgr, pixels, red, green, blue);
        return;
    }
#endif
    splitScalar(bgr, 0, pixels, red, green, blue);
}
