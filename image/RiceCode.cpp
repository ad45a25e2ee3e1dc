#include "image/RiceCode.h"

#include <algorithm>
#include <cstring>

namespace rice {

namespace {

// The bits of a tile, read from a position that only moves forward.
class BitCursor {
  public:
    explicit BitCursor(std::span<const unsigned char> bytes)
        : bytes_(bytes), total_(static_cast<uint64_t>(bytes.size()) * 8) {}

    uint64_t remaining() const { return total_ - position_; }
    uint64_t position() const { return position_; }

    // The 64 bits from the position on, the first in the highest bit; bits past
    // the end read as 0.
    uint64_t peek() const {
        const size_t byte = static_cast<size_t>(position_ >> 3);
        const unsigned shift = static_cast<unsigned>(position_ & 7);
        uint64_t word = 0;
        if (byte + 8 <= bytes_.size()) {
            std::memcpy(&word, bytes_.data() + byte, 8);
            word = __builtin_bswap64(word);
        } else {
            for (size_t index = byte; index < bytes_.size(); ++index) {
                word |= uint64_t{bytes_[index]} << (56 - 8 * (index - byte));
            }
        }
        if (shift != 0) {
            word <<= shift;
            if (byte + 8 < bytes_.size()) {
                word |= bytes_[byte + 8] >> (8 - shift);
            }
        }
        return word;
    }

    // Moves past `bits` bits; false when fewer remain.
    bool skip(uint64_t bits) {
        if (bits > remaining()) {
            return false;
        }
        position_ += bits;
        return true;
    }

    // Reads `bits` (1 ... 32) bits as a number; false when fewer remain.
    bool read(int bits, uint32_t& value) {
        if (static_cast<uint64_t>(bits) > remaining()) {
            return false;
        }
        value = static_cast<uint32_t>(peek() >> (64 - bits));
        position_ += static_cast<uint64_t>(bits);
        return true;
    }

    // Moves past `count` codes of a run of zeros, the one bit that ends it and
    // `lowBits` bits; false when they do not all end inside. The codes are taken
    // from 64-bit words as long as eight bytes remain, one by one after that.
    bool skipCodes(int64_t count, unsigned lowBits) {
        const unsigned afterRun = lowBits + 1;
        while (count > 0) {
            const size_t byte = static_cast<size_t>(position_ >> 3);
            if (byte + 8 > bytes_.size()) {
                return skipCodesOneByOne(count, lowBits);
            }
            uint64_t word = 0;
            std::memcpy(&word, bytes_.data() + byte, 8);
            const unsigned first = static_cast<unsigned>(position_ & 7);
            word = __builtin_bswap64(word) << first;
            // The codes that end within the word's first 63 bits at most: the
            // lowest bit set below makes a word of zeros (a run longer than
            // the window) end no code, and no shift reaches 64.
            const unsigned window = 63 - first + (first != 0 ? 1 : 0);
            unsigned left = window;
            while (count > 0) {
                const unsigned length = static_cast<unsigned>(__builtin_clzll(word | 1)) + afterRun;
                if (length > left) {
                    break;
                }
                word <<= length;
                left -= length;
                --count;
            }
            if (left == window) {
                // A code longer than the window, taken on its own.
                if (!skipCodesOneByOne(1, lowBits)) {
                    return false;
                }
                --count;
                continue;
            }
            position_ += window - left;
        }
        return true;
    }

  private:
    bool skipCodesOneByOne(int64_t count, unsigned lowBits) {
        for (; count > 0; --count) {
            if (!skipRun() || !skip(lowBits)) {
                return false;
            }
        }
        return true;
    }

    // Moves past a run of zeros and the one bit that ends it; false when no one
    // bit follows.
    bool skipRun() {
        while (true) {
            const uint64_t word = peek();
            if (word != 0) {
                // Bits past the end read as 0: this one bit lies inside.
                position_ += static_cast<uint64_t>(__builtin_clzll(word)) + 1;
                return true;
            }
            if (remaining() <= 64) {
                return false;
            }
            position_ += 64;
        }
    }

    std::span<const unsigned char> bytes_;
    uint64_t total_;
    uint64_t position_ = 0;
};

struct Layout {
    int codeBits;    // bits of a block's code
    uint32_t whole;  // the code of a block of whole differences
    int sampleBits;  // bits of a whole sample or difference
};

std::optional<Layout> layoutOf(int sampleBytes) {
    switch (sampleBytes) {
        case 1:
            return Layout{3, 7, 8};
        case 2:
            return Layout{4, 15, 16};
        case 4:
            return Layout{5, 26, 32};
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> tileProblem(std::span<const unsigned char> bytes, int64_t samples,
                                       int64_t blockSize, int sampleBytes) {
    const auto layout = layoutOf(sampleBytes);
    if (!layout) {
        return "samples of " + std::to_string(sampleBytes) + " bytes are not Rice-coded";
    }
    if (blockSize < 1) {
        return "a block size of " + std::to_string(blockSize);
    }
    const auto pastTheEnd = [&bytes] {
        return "its codes run past its " + std::to_string(bytes.size()) + " bytes";
    };
    BitCursor cursor(bytes);
    if (!cursor.skip(static_cast<uint64_t>(layout->sampleBits))) {
        return pastTheEnd();
    }
    for (int64_t done = 0; done < samples;) {
        const int64_t block = std::min(blockSize, samples - done);
        done += block;
        uint32_t code = 0;
        if (!cursor.read(layout->codeBits, code)) {
            return pastTheEnd();
        }
        if (code == 0) {
            continue;
        }
        if (code == layout->whole) {
            if (!cursor.skip(static_cast<uint64_t>(block) * layout->sampleBits)) {
                return pastTheEnd();
            }
            continue;
        }
        if (code > layout->whole) {
            return "a block code of " + std::to_string(code) + ", which is never written";
        }
        if (!cursor.skipCodes(block, code - 1)) {
            return pastTheEnd();
        }
    }
    // The coder ends a tile with the byte of its last code: bytes beyond it are
    // samples the tile does not have.
    const uint64_t used = (cursor.position() + 7) / 8;
    if (used != bytes.size()) {
        return "its codes end after " + std::to_string(used) + " of its " +
               std::to_string(bytes.size()) + " bytes";
    }
    return std::nullopt;
}

}  // namespace rice
