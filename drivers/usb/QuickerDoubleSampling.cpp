#include "drivers/usb/QuickerDoubleSampling.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#define VP_VECTOR_SAMPLES 1
#include <immintrin.h>
#endif

namespace {

// pedestal + 2 (b - a), limited to 16 bits.
inline uint16_t doubleSample(int32_t a, int32_t b, int32_t pedestal) {
    const int32_t value = pedestal + 2 * (b - a);
    return static_cast<uint16_t>(value < 0 ? 0 : value > UINT16_MAX ? UINT16_MAX : value);
}

void convertPlain(const uint8_t* in, size_t count, int32_t pedestal, uint16_t* out) {
    for (size_t i = 0; i < count; ++i) {
        out[i] = doubleSample(in[4 * i] | (in[4 * i + 1] << 8),
                              in[4 * i + 2] | (in[4 * i + 3] << 8), pedestal);
    }
}

#ifdef VP_VECTOR_SAMPLES

// The vector steps take the samples as signed 16-bit lanes, a and b of a pixel side
// by side in the 32-bit lane of the pixel (a in the low half on this little-endian
// processor). Flipping the top bit makes each sample s - 32768, whose difference is
// b - a; one multiply-add with -2 and 2 gives 2 (b - a) in 32 bits. Adding
// pedestal - 32768 and packing with signed saturation limits the pixel to
// -32768 ... 32767, which flipping the top bit again turns into 0 ... 65535.
constexpr uint32_t kWeights = 0x0002FFFE;  // -2 for a, 2 for b

// Functions compiled for AVX2; only reached when the processor has it.
#define VP_AVX2 __attribute__((target("avx2")))

size_t convertSSE2(const uint8_t* in, size_t count, int32_t pedestal, uint16_t* out) {
    const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(kWeights));
    const __m128i bias = _mm_set1_epi32(pedestal - 32768);
    const auto fourPixels = [&](const uint8_t* at) {
        const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm_add_epi32(_mm_madd_epi16(_mm_xor_si128(pairs, flip), weights), bias);
    };
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i packed = _mm_packs_epi32(fourPixels(in + 4 * i), fourPixels(in + 4 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(packed, flip));
    }
    return i;
}

VP_AVX2 inline __m256i eightPixels(const uint8_t* at, __m256i flip, __m256i weights, __m256i bias) {
    const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_add_epi32(_mm256_madd_epi16(_mm256_xor_si256(pairs, flip), weights), bias);
}

VP_AVX2 size_t convertAVX2(const uint8_t* in, size_t count, int32_t pedestal, uint16_t* out) {
    const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>(kWeights));
    const __m256i bias = _mm256_set1_epi32(pedestal - 32768);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // The pack works within each 128-bit half: pixels 0-3, 8-11, 4-7, 12-15,
        // which the permutation puts in order.
        const __m256i packed =
            _mm256_packs_epi32(eightPixels(in + 4 * i, flip, weights, bias),
                               eightPixels(in + 4 * i + 32, flip, weights, bias));
        const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_xor_si256(ordered, flip));
    }
    return i;
}

bool hasAVX2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

#endif

}  // namespace

uint16_t quickerDoubleSample(uint16_t a, uint16_t b, int32_t pedestal) {
    return doubleSample(a, b, pedestal);
}

void quickerConvertDoubleSamples(std::span<const uint8_t> samples, int32_t pedestal,
                                 std::span<uint16_t> pixels) {
    const size_t count = std::min(pixels.size(), samples.size() / 4);
    size_t done = 0;
#ifdef VP_VECTOR_SAMPLES
    // Whole blocks of 16 pixels with AVX2 where the processor has it, the rest in
    // blocks of 8, and the last few one by one.
    if (hasAVX2()) {
        done = convertAVX2(samples.data(), count, pedestal, pixels.data());
    }
    done += convertSSE2(samples.data() + 4 * done, count - done, pedestal, pixels.data() + done);
#endif
    convertPlain(samples.data() + 4 * done, count - done, pedestal, pixels.data() + done);
}

void QuickerSampleStream::take(std::span<const uint8_t> bytes) {
    if (partialBytes_ > 0) {
        const size_t more = std::min(bytes.size(), partial_.size() - partialBytes_);
        std::copy_n(bytes.begin(), more, partial_.begin() + partialBytes_);
        partialBytes_ += more;
        bytes = bytes.subspan(more);
        if (partialBytes_ < partial_.size()) {
            return;
        }
        partialBytes_ = 0;
        if (written_ < pixels_.size()) {
            quickerConvertDoubleSamples(partial_, pedestal_, pixels_.subspan(written_, 1));
            ++written_;
        }
    }
    const size_t whole = std::min(bytes.size() / 4, pixels_.size() - written_);
    quickerConvertDoubleSamples(bytes.first(4 * whole), pedestal_, pixels_.subspan(written_));
    written_ += whole;
    const std::span<const uint8_t> rest = bytes.subspan(4 * whole);
    if (written_ < pixels_.size() && rest.size() < partial_.size()) {
        std::copy(rest.begin(), rest.end(), partial_.begin());
        partialBytes_ = rest.size();
    }
}
