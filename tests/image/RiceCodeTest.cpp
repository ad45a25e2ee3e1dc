// The Rice tile check against CFITSIO's own coder and decoder.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "image/RiceCode.h"

// CFITSIO's Rice coder and decoder for 4-, 2- and 1-byte samples.
extern "C" {
int fits_rcomp(int a[], int nx, unsigned char* c, int clen, int nblock);
int fits_rcomp_short(short a[], int nx, unsigned char* c, int clen, int nblock);
int fits_rcomp_byte(signed char a[], int nx, unsigned char* c, int clen, int nblock);
int fits_rdecomp(unsigned char* c, int clen, unsigned int array[], int nx, int nblock);
int fits_rdecomp_short(unsigned char* c, int clen, unsigned short array[], int nx, int nblock);
int fits_rdecomp_byte(unsigned char* c, int clen, unsigned char array[], int nx, int nblock);
int ffgmsg(char* message);
}

namespace {

// A tile of `samples` samples coded by CFITSIO: flat, small, large or
// full-range differences, so that every kind of block occurs.
std::vector<unsigned char> codedTile(std::mt19937& random, int sampleBytes, int samples,
                                     int blockSize) {
    const int spread = static_cast<int>(random() % 4);
    const auto next = [&]() -> long long {
        switch (spread) {
            case 0:
                return 5;
            case 1:
                return random() % 10;
            case 2:
                return random() % 1000;
            default:
                return static_cast<long long>(random());
        }
    };
    std::vector<unsigned char> out(static_cast<size_t>(samples) * 8 + 64);
    const int capacity = static_cast<int>(out.size());
    int length = 0;
    if (sampleBytes == 4) {
        std::vector<int> values(static_cast<size_t>(samples));
        for (auto& value : values) {
            value = static_cast<int>(next());
        }
        length = fits_rcomp(values.data(), samples, out.data(), capacity, blockSize);
    } else if (sampleBytes == 2) {
        std::vector<short> values(static_cast<size_t>(samples));
        for (auto& value : values) {
            value = static_cast<short>(next());
        }
        length = fits_rcomp_short(values.data(), samples, out.data(), capacity, blockSize);
    } else {
        std::vector<signed char> values(static_cast<size_t>(samples));
        for (auto& value : values) {
            value = static_cast<signed char>(next());
        }
        length = fits_rcomp_byte(values.data(), samples, out.data(), capacity, blockSize);
    }
    out.resize(static_cast<size_t>(std::max(length, 0)));
    return out;
}

// Whether CFITSIO's decoder stays within the tile's bytes. It reads past them
// before it notices, so the bytes are followed by room it may read (ones, which
// end any run of zeros).
bool libraryStaysWithin(const std::vector<unsigned char>& tile, int sampleBytes, int samples,
                        int blockSize) {
    std::vector<unsigned char> bytes(tile);
    bytes.resize(tile.size() + 4096, 0xff);
    const int length = static_cast<int>(tile.size());
    int result = 0;
    if (sampleBytes == 4) {
        std::vector<unsigned int> out(static_cast<size_t>(samples));
        result = fits_rdecomp(bytes.data(), length, out.data(), samples, blockSize);
    } else if (sampleBytes == 2) {
        std::vector<unsigned short> out(static_cast<size_t>(samples));
        result = fits_rdecomp_short(bytes.data(), length, out.data(), samples, blockSize);
    } else {
        std::vector<unsigned char> out(static_cast<size_t>(samples));
        result = fits_rdecomp_byte(bytes.data(), length, out.data(), samples, blockSize);
    }
    char message[81];
    while (ffgmsg(message) != 0) {
    }
    return result == 0;
}

}  // namespace

// Every tile the coder writes passes with its bytes and fails without its last
// one or with one more; a tile that passes never makes the decoder read past its bytes, however
// it was damaged or cut.
TEST(RiceCode, TilesPassExactlyWhenTheDecoderStaysWithinTheirBytes) {
    std::mt19937 random(20240611);
    int damagedPassed = 0;
    for (int round = 0; round < 20000; ++round) {
        const int sampleBytes = std::vector{1, 2, 4}[random() % 3];
        const int samples = 1 + static_cast<int>(random() % 150);
        const int blockSize = std::vector{32, 16, 1, 7}[random() % 4];
        SCOPED_TRACE(::testing::Message() << round << ": " << samples << " samples of "
                                          << sampleBytes << " bytes in blocks of " << blockSize);
        std::vector<unsigned char> tile = codedTile(random, sampleBytes, samples, blockSize);
        ASSERT_FALSE(tile.empty());
        ASSERT_EQ(rice::tileProblem(tile, samples, blockSize, sampleBytes), std::nullopt);
        const std::vector<unsigned char> cut(tile.begin(), tile.end() - 1);
        ASSERT_NE(rice::tileProblem(cut, samples, blockSize, sampleBytes), std::nullopt);
        // A byte beyond the last code holds samples the tile does not have.
        std::vector<unsigned char> longer(tile);
        longer.push_back(static_cast<unsigned char>(random()));
        ASSERT_NE(rice::tileProblem(longer, samples, blockSize, sampleBytes), std::nullopt);

        // Flipped bits, a cut, or bytes of nothing but zeros.
        switch (random() % 3) {
            case 0:
                for (int flip = 0; flip < 3; ++flip) {
                    tile[random() % tile.size()] ^= static_cast<unsigned char>(1 << (random() % 8));
                }
                break;
            case 1:
                tile.resize(random() % tile.size());
                break;
            default:
                std::fill(tile.begin() + static_cast<long>(random() % tile.size()), tile.end(), 0);
                break;
        }
        if (!rice::tileProblem(tile, samples, blockSize, sampleBytes)) {
            ++damagedPassed;
            ASSERT_TRUE(libraryStaysWithin(tile, sampleBytes, samples, blockSize));
        }
    }
    // The damage is not always visible in the layout: such tiles were checked.
    EXPECT_GT(damagedPassed, 1000);
}

// 5-bit block codes above that of whole differences are never written; the
// decoder's handling of them is not known, so they are refused even when the bits
// they would take are there.
TEST(RiceCode, CodesNeverWrittenAreRefused) {
    // The first sample, the code 27 (11011), then a run ended at once and 26 bits.
    const std::vector<unsigned char> tile{0, 0, 0, 0, 0xdf, 0xff, 0xff, 0xff};
    EXPECT_EQ(rice::tileProblem(tile, 1, 32, 4), "a block code of 27, which is never written");
    // The same with the code 25 (11001: k = 24) passes.
    const std::vector<unsigned char> coded{0, 0, 0, 0, 0xcf, 0xff, 0xff, 0xfe};
    EXPECT_EQ(rice::tileProblem(coded, 1, 32, 4), std::nullopt);
}
