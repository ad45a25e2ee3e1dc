#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The layout of a Rice-coded tile, checked without decoding its samples. The tile
// begins with its first sample, whole and big-endian, and continues with blocks
// of `blockSize` samples (the last block may be shorter) of the differences from
// one sample to the next (the first difference is the first sample's, 0). Each
// block begins with a code of 3, 4 or 5 bits (1-, 2- or 4-byte samples) that says
// how its differences follow:
//   - 0: not at all, every difference of the block is 0;
//   - 7, 15 or 26: each difference whole, in 8, 16 or 32 bits;
//   - k + 1 below that: each difference as a run of zeros ended by a one bit,
//     then k bits.
// 5-bit codes above 26 are never written. Bits are read from the highest bit of
// each byte down.
namespace rice {

// The block size and the bytes of a sample of a Rice-compressed image whose header
// does not give them.
inline constexpr int64_t kDefaultBlockSize = 32;
inline constexpr int kDefaultSampleBytes = 4;

// Why a tile of `samples` samples of `sampleBytes` bytes (1, 2 or 4) in blocks of
// `blockSize` does not fill exactly `bytes`, or nothing when every code it holds
// ends inside them and the last one in their last byte (as the coder writes it).
// The work is bounded by the number of samples and of bytes.
std::optional<std::string> tileProblem(std::span<const unsigned char> bytes, int64_t samples,
                                       int64_t blockSize, int sampleBytes);

}  // namespace rice
