/*
 * Tests the hot-pixel codec. CompressHotBitmap turns a byte bitmap into a record made of an 8-byte
 * header and (index, value) pairs, and UncompressHotBitmap rebuilds the bitmap from that record.
 * PackHotBitmap and UnpackHotBitmap convert a byte map to one bit per entry and back. Records
 * built by hand check the pair layout, the block separator, and the failures on overflow, on
 * truncation and when the capacity is too small.
 */
#include <gtest/gtest.h>

#include <random>

#include "tests/zlk/DebugCapture.h"
#include "zlk/HotPixelCodec.h"

namespace {

// Builds a record by hand: the four marker bytes, two zero bytes, then the whole record's length
// big-endian in bytes 6 and 7, so two pairs give a length of 8 + 4 = 12.
std::vector<uint8_t> recordOf(std::vector<uint8_t> pairs) {
    std::vector<uint8_t> record = {0x41, 0x53, 0x49, 0x44, 0, 0, 0, 0};
    record.insert(record.end(), pairs.begin(), pairs.end());
    const auto length = static_cast<uint32_t>(record.size());
    record[6] = static_cast<uint8_t>(length >> 8);
    record[7] = static_cast<uint8_t>(length);
    return record;
}

TEST(HotPixelCodecTest, RandomBitmapsRoundTrip) {
    std::mt19937 random(41);
    for (const size_t bytes : {size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t{3000}}) {
        for (const double density : {0.0, 0.02, 0.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, density " << density);
            std::bernoulli_distribution hot(density);
            std::vector<uint8_t> bitmap(bytes);
            for (uint8_t& b : bitmap) {
                // Hot entries take values from 1 to 255 and never 0, because zero bytes produce no
                // pair; the sizes straddle the 256-byte block boundaries.
                b = hot(random) ? static_cast<uint8_t>(1 + random() % 255) : 0;
            }
            const auto record = CompressHotBitmap(bitmap, 1 << 20);
            ASSERT_TRUE(record.has_value());
            EXPECT_TRUE(HasHpcMarker(*record));
            EXPECT_EQ(HpcRecordLength(*record), record->size());
            const auto decoded = UncompressHotBitmap(*record, HpcRecordLength(*record), bytes);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(*decoded, bitmap);
        }
    }
}

TEST(HotPixelCodecTest, PairsCarryTheIndexWithItsNibblesSwapped) {
    std::vector<uint8_t> bitmap(512);
    bitmap[0x12] = 0x07;
    bitmap[256 + 0xF0] = 0x80;
    const auto record = CompressHotBitmap(bitmap, bitmap.size());
    ASSERT_TRUE(record.has_value());
    // Byte 0x12 of block 0 becomes the pair (0x21, 0x07), then (0, 0) steps to block 1, where byte
    // 0xF0 becomes (0x0F, 0x80): 14 bytes in all.
    EXPECT_EQ(*record, recordOf({0x21, 0x07, 0, 0, 0x0F, 0x80}));
}

TEST(HotPixelCodecTest, ByteZeroOfABlockIsNotASeparator) {
    // (0, v) sets byte 0 of the current block; (0, 0) moves to the next block.
    const auto bitmap = UncompressHotBitmap(recordOf({0x00, 0x81, 0, 0, 0x00, 0x01}), 14, 512);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ((*bitmap)[0], 0x81);
    EXPECT_EQ((*bitmap)[256], 0x01);
    EXPECT_EQ(std::count(bitmap->begin(), bitmap->end(), 0), 510);
}

TEST(HotPixelCodecTest, APairPastTheBitmapFails) {
    DebugCapture log;
    // Block 256 of a 258-byte bitmap: index 257 fits, index 256 + 0x10 does not.
    EXPECT_TRUE(UncompressHotBitmap(recordOf({0, 0, 0x10, 1}), 12, 258).has_value());
    EXPECT_FALSE(UncompressHotBitmap(recordOf({0, 0, 0x01, 1}), 12, 258).has_value());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), "[Uncompress]: Uncompress over flow,block256,x0,y1\n");
}

TEST(HotPixelCodecTest, ARecordShorterThanItsLengthFails) {
    const std::vector<uint8_t> record = recordOf({0x10, 1});
    EXPECT_FALSE(UncompressHotBitmap(record, 12, 256).has_value());
    // The second call passes only the first four bytes, which is shorter than the header itself.
    EXPECT_FALSE(UncompressHotBitmap(std::span(record).first(4), 4, 256).has_value());
}

TEST(HotPixelCodecTest, ARecordThatDoesNotFitFailsInsteadOfDroppingPairs) {
    // 64 non-zero bytes need 8 + 128 bytes.
    const std::vector<uint8_t> bitmap(64, 0xFF);
    EXPECT_FALSE(CompressHotBitmap(bitmap, 135).has_value());
    const auto record = CompressHotBitmap(bitmap, 136);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->size(), 136u);
}

TEST(HotPixelCodecTest, MapsPackIntoBitsAndBack) {
    std::vector<uint8_t> map(20);
    map[0] = 1;
    map[9] = 5;
    map[19] = 1;
    const std::vector<uint8_t> bitmap = PackHotBitmap(map);
    // Bit i lands in byte i / 8 at bit i % 8, lowest bit first: index 9 gives 0x02 in byte 1 and
    // index 19 gives 0x08 in byte 2.
    EXPECT_EQ(bitmap, (std::vector<uint8_t>{0x01, 0x02, 0x08}));
    std::vector<uint8_t> back(20, 9);
    // Unpacking writes 1 for each set bit and 0 otherwise, overwriting the 9s, so the 5 at index 9
    // comes back as 1.
    UnpackHotBitmap(bitmap, back);
    map[9] = 1;
    EXPECT_EQ(back, map);
}

}  // namespace
