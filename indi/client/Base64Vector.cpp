#include "indi/client/Base64Vector.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <array>

namespace {

// A character is classified by its two nibbles: it lies outside the alphabet
// exactly when the bits looked up for its low nibble and for its high nibble
// share one. High nibbles 2 to 7, where the alphabet lies, have a bit each
// (1 to 6); every other high nibble has bit 0, which every low nibble has too.
constexpr bool inAlphabet(unsigned character) {
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
           (character >= '0' && character <= '9') || character == '+' || character == '/';
}

constexpr std::array<uint8_t, 16> highNibbleBits() {
    std::array<uint8_t, 16> bits{};
    for (unsigned high = 0; high < 16; ++high) {
        bits[high] = high >= 2 && high <= 7 ? static_cast<uint8_t>(1u << (high - 1)) : 1;
    }
    return bits;
}

constexpr std::array<uint8_t, 16> lowNibbleBits() {
    std::array<uint8_t, 16> bits{};
    for (unsigned low = 0; low < 16; ++low) {
        bits[low] = 1;
        for (unsigned high = 2; high <= 7; ++high) {
            if (!inAlphabet(high << 4 | low)) {
                bits[low] = static_cast<uint8_t>(bits[low] | 1u << (high - 1));
            }
        }
    }
    return bits;
}

// What to add to a character to get its value, by its high nibble; '/' (high
// nibble 2) is looked up at index 1.
constexpr std::array<int8_t, 16> offsets = {0, 16, 19, 4, -65, -65, -71, -71,
                                            0, 0,  0,  0, 0,   0,   0,   0};

constexpr std::array<uint8_t, 16> lowBits = lowNibbleBits();
constexpr std::array<uint8_t, 16> highBits = highNibbleBits();

template <class Table>
__attribute__((target("avx2"))) __m256i twoLanes(const Table& table) {
    const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data()));
    return _mm256_broadcastsi128_si256(lane);
}

}  // namespace

bool base64VectorKernelAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

__attribute__((target("avx2"))) static size_t decodeAVX2(const char* in, size_t groups,
                                                         uint8_t* out, size_t outRoom) {
    const __m256i lowTable = twoLanes(lowBits);
    const __m256i highTable = twoLanes(highBits);
    const __m256i offsetTable = twoLanes(offsets);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i slash = _mm256_set1_epi8('/');
    // Two sextets into 12 bits, then two of those into 24 bits per 32-bit lane.
    const __m256i pairWeights = _mm256_set1_epi32(0x01400140);
    const __m256i quadWeights = _mm256_set1_epi32(0x00011000);
    // The three bytes of each lane, most significant first, packed to the
    // front of each 128-bit half; then the two halves' 12 bytes joined.
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);

    size_t done = 0;
    // Each step reads 8 groups (32 characters) and stores 32 bytes, of which 24 count.
    while (groups - done >= 8 && outRoom - done * 3 >= 32) {
        const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done * 4));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(input, 4), nibble);
        const __m256i low = _mm256_and_si256(input, nibble);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowTable, low),
                                _mm256_shuffle_epi8(highTable, high))) {
            break;
        }
        const __m256i offset = _mm256_shuffle_epi8(
            offsetTable, _mm256_add_epi8(_mm256_cmpeq_epi8(input, slash), high));
        const __m256i values = _mm256_add_epi8(input, offset);
        const __m256i merged =
            _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairWeights), quadWeights);
        const __m256i packed =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, order), join);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done * 3), packed);
        done += 8;
    }
    return done;
}

size_t base64DecodeVectorGroups(const char* in, size_t groups, uint8_t* out, size_t outRoom) {
    return base64VectorKernelAvailable() ? decodeAVX2(in, groups, out, outRoom) : 0;
}

#else

bool base64VectorKernelAvailable() {
    return false;
}

size_t base64DecodeVectorGroups(const char*, size_t, uint8_t*, size_t) {
    return 0;
}

#endif
