#include "indi/client/INDIBLOBText.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t initialCapacity = 4096;
constexpr size_t vectorSlack = 16;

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
    // Whole-vector stores may write up to a vector beyond the text kept.
    reserve(size_ + piece.size() + vectorSlack);
    const char* in = piece.data();
    const char* const end = in + piece.size();
    char* out = bytes_.get() + size_;
#if defined(__SSE2__)
    // Blocks of 16 bytes: a block without white space goes across whole; in
    // the others (base64 text has a line end every 65 to 77 characters) each
    // run between white-space bytes goes across as one unaligned vector, of
    // which only the run counts. Every load stays within the 32 bytes ahead.
    const __m128i aboveBlank = _mm_set1_epi8(' ' + 1);
    while (end - in >= 32) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        // Unsigned "byte > blank": max(byte, blank + 1) == byte.
        const unsigned kept = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(block, aboveBlank), block)));
        if (kept == 0xffff) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
            out += 16;
        } else {
            // Control characters other than white space are kept, as text.
            unsigned dropped = 0;
            for (unsigned low = ~kept & 0xffff; low != 0; low &= low - 1) {
                const int index = __builtin_ctz(low);
                dropped |= isINDIWhiteSpace(in[index]) ? 1u << index : 0u;
            }
            int start = 0;
            for (; dropped != 0; dropped &= dropped - 1) {
                const int index = __builtin_ctz(dropped);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + start)));
                out += index - start;
                start = index + 1;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + start)));
            out += 16 - start;
        }
        in += 16;
    }
#endif
    out = copyKept(in, end, out);
    size_ = static_cast<size_t>(out - bytes_.get());
}

void INDIBLOBText::dropFront(size_t count) {
    if (count >= size_) {
        size_ = 0;
        return;
    }
    std::memmove(bytes_.get(), bytes_.get() + count, size_ - count);
    size_ -= count;
}

void INDIBLOBText::release() {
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
