#include "indi/client/INDIBLOBText.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t initialCapacity = 4096;

// Copies the bytes that are not white space; returns the end of what was written.
char* copyKept(const char* in, const char* end, char* out) {
    for (; in < end; ++in) {
        *out = *in;
        out += isINDIWhiteSpace(*in) ? 0 : 1;
    }
    return out;
}

}  // namespace

void INDIBLOBText::append(std::string_view piece) {
    reserve(size_ + piece.size());
    const char* in = piece.data();
    const char* const end = in + piece.size();
    char* out = bytes_.get() + size_;
#if defined(__SSE2__)
    // Base64 text is mostly long runs without white space: blocks of 16 bytes
    // that are all above the blank go across whole.
    const __m128i blank = _mm_set1_epi8(' ');
    while (end - in >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        // Unsigned "byte > blank": max(byte, blank + 1) == byte.
        const __m128i above =
            _mm_cmpeq_epi8(_mm_max_epu8(block, _mm_add_epi8(blank, _mm_set1_epi8(1))), block);
        if (_mm_movemask_epi8(above) == 0xffff) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
            out += 16;
        } else {
            out = copyKept(in, in + 16, out);
        }
        in += 16;
    }
#endif
    out = copyKept(in, end, out);
    size_ = static_cast<size_t>(out - bytes_.get());
}

void INDIBLOBText::clear() {
    bytes_.reset();
    size_ = 0;
    capacity_ = 0;
}

void INDIBLOBText::reserve(size_t needed) {
    if (needed <= capacity_) {
        return;
    }
    const size_t capacity = std::max({needed, capacity_ * 2, initialCapacity});
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) {
        std::memcpy(grown.get(), bytes_.get(), size_);
    }
    bytes_ = std::move(grown);
    capacity_ = capacity;
}
