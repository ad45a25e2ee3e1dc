/*
 * Checks that VectorStretch, built by matching() from a DisplayStretch's origin, step and level
 * table, writes rows byte for byte as the table gives them. It does so in the three-byte RGB888
 * layout and the four-byte RGB32 layout. The first test sends all 65536 sample values through
 * every stretch in kStretchPoints, the second writes rows of many widths at misaligned input and
 * output addresses into guarded buffers, and the third shows matching() refusing tables and
 * origins. writeRow picks the layout, expectedBytes turns one sample into the bytes expected for
 * it, and rowMatchesTable compares a whole row with them. Each test skips where supported() is
 * false.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "image/DisplayStretch.h"
#include "image/VectorStretch.h"
#include "tests/image/StretchExpectations.h"

namespace {

// One of each uint16_t value, 0 to 65535, so a row of this width covers every sample.
constexpr int kSampleValues = 65536;
// Fills the slack on both sides of a row; a byte outside the row that no longer holds it was
// written past the row's ends.
constexpr uint8_t kGuard = 0xa5;

enum class Layout { rgb888, rgb32 };

// Three bytes a pixel for RGB888, four for RGB32; used both for buffer sizes and for pixel
// offsets.
int bytesPerPixel(Layout layout) {
    return layout == Layout::rgb888 ? 3 : 4;
}

void writeRow(const VectorStretch& vector, Layout layout, const uint16_t* samples, int width,
              uint8_t* out) {
    if (layout == Layout::rgb888) {
        vector.writeRGB888(samples, width, out);
    } else {
        vector.writeRGB32(samples, width, out);
    }
}

// The table's bytes for one sample: red, green, blue, or the native-order word
// 0xffRRGGBB.
std::vector<uint8_t> expectedBytes(const DisplayStretch& stretch, Layout layout, uint16_t sample) {
    const auto rgb = expectedRGB888(stretch, sample);
    if (layout == Layout::rgb888) {
        return {rgb[0], rgb[1], rgb[2]};
    }
    // Red goes to bits 16 to 23, green to 8 to 15 and blue to 0 to 7: rgb {1, 2, 3} gives
    // 0xff010203, which memcpy lays out as 03 02 01 ff on a little-endian processor.
    const uint32_t word = 0xff000000u | static_cast<uint32_t>(rgb[0]) << 16 |
                          static_cast<uint32_t>(rgb[1]) << 8 | rgb[2];
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &word, 4);
    return bytes;
}

// Compares a written row with the table, pixel by pixel; the first difference
// is reported.
::testing::AssertionResult rowMatchesTable(const DisplayStretch& stretch, Layout layout,
                                           const uint16_t* samples, int width, const uint8_t* out) {
    const int size = bytesPerPixel(layout);
    for (int column = 0; column < width; ++column) {
        const std::vector<uint8_t> expected = expectedBytes(stretch, layout, samples[column]);
        // The offset is computed in size_t; at four bytes a pixel, column 65535 starts at byte
        // 262140.
        if (std::memcmp(out + static_cast<size_t>(column) * size, expected.data(), size) != 0) {
            // The level is converted to int so that it is streamed as a number rather than as a
            // character.
            return ::testing::AssertionFailure()
                   << "column " << column << ", sample " << samples[column] << ", level "
                   << int{stretch.level(samples[column])};
        }
    }
    return ::testing::AssertionSuccess();
}

// Empty when matching() cannot reproduce this stretch's table from its origin and step.
std::optional<VectorStretch> vectorFor(const DisplayStretch& stretch) {
    return VectorStretch::matching(stretch.origin(), stretch.step(), stretch.levels());
}

}  // namespace

TEST(VectorStretch, WritesEverySampleValueAsTheTableDoes) {
    if (!VectorStretch::supported()) {
        GTEST_SKIP() << "no AVX2 and FMA on this processor";
    }
    std::vector<uint16_t> everySample(kSampleValues);
    for (int sample = 0; sample < kSampleValues; ++sample) {
        everySample[sample] = static_cast<uint16_t>(sample);
    }
    // Sized for four bytes a pixel, the larger layout, and reused for both layouts and every
    // stretch.
    std::vector<uint8_t> row(4 * kSampleValues);
    int refined = 0;
    for (const StretchPoints& points : kStretchPoints) {
        const DisplayStretch stretch(points.black, points.white);
        const auto vector = vectorFor(stretch);
        ASSERT_TRUE(vector) << points.black << " ... " << points.white;
        // refined() tells which of the two forms of the quotient a vector took; the checks after
        // the loop need kStretchPoints to yield some of each.
        refined += vector->refined() ? 1 : 0;
        for (const Layout layout : {Layout::rgb888, Layout::rgb32}) {
            writeRow(*vector, layout, everySample.data(), kSampleValues, row.data());
            EXPECT_TRUE(
                rowMatchesTable(stretch, layout, everySample.data(), kSampleValues, row.data()))
                << points.black << " ... " << points.white << ", " << bytesPerPixel(layout)
                << " bytes a pixel";
        }
    }
    // Both forms of the quotient have been through every sample value.
    EXPECT_GT(refined, 0);
    EXPECT_LT(refined, static_cast<int>(std::size(kStretchPoints)));
}

TEST(VectorStretch, RowsOfAnyWidthAndAlignmentStayWithinTheirBytes) {
    if (!VectorStretch::supported()) {
        GTEST_SKIP() << "no AVX2 and FMA on this processor";
    }
    const DisplayStretch stretch(917.3, 1083.9);
    const auto vector = vectorFor(stretch);
    ASSERT_TRUE(vector);
    // Sky-like samples, with saturated ones scattered through.
    std::mt19937 generator(5);
    // Samples from 850 to 1150 fall below the black point 917.3, between the two points and above
    // the white point 1083.9.
    std::uniform_int_distribution<int> sky(850, 1150);
    // 1100 samples cover the widest row, 1024, even from the largest sample offset, 3.
    std::vector<uint16_t> samples(1100);
    for (size_t index = 0; index < samples.size(); ++index) {
        // Indices 3, 10, 17 and so on, one in seven, hold 65535.
        samples[index] = static_cast<uint16_t>(index % 7 == 3 ? 65535 : sky(generator));
    }
    constexpr int kSlack = 64;
    for (const Layout layout : {Layout::rgb888, Layout::rgb32}) {
        // Widths just below, at and above 16, 32 and 48, plus small and large ones, so that rows
        // end at every place relative to multiples of 16.
        for (const int width : {1, 2, 5, 15, 16, 17, 31, 33, 47, 48, 100, 1021, 1024}) {
            // Offsets of one and three samples, and of 1 to 13 bytes in the output, move both
            // pointers off their natural alignment.
            for (const int sampleOffset : {0, 1, 3}) {
                for (const int outOffset : {0, 1, 2, 5, 13}) {
                    const size_t bytes = static_cast<size_t>(width) * bytesPerPixel(layout);
                    std::vector<uint8_t> buffer(bytes + 2 * kSlack, kGuard);
                    // The row starts 64 to 77 bytes into the buffer; with 128 slack bytes in all,
                    // at least 51 guard bytes (64 − 13) follow it.
                    uint8_t* out = buffer.data() + kSlack + outOffset;
                    const uint16_t* in = samples.data() + sampleOffset;
                    writeRow(*vector, layout, in, width, out);
                    const auto context = ::testing::Message()
                                         << "width " << width << ", sample offset " << sampleOffset
                                         << ", output offset " << outOffset << ", "
                                         << bytesPerPixel(layout) << " bytes a pixel";
                    EXPECT_TRUE(rowMatchesTable(stretch, layout, in, width, out)) << context;
                    // Every byte outside [out, out + bytes) must still hold the guard; only the
                    // first stray byte is reported for each row.
                    for (size_t index = 0; index < buffer.size(); ++index) {
                        const bool inRow =
                            buffer.data() + index >= out && buffer.data() + index < out + bytes;
                        if (!inRow && buffer[index] != kGuard) {
                            ADD_FAILURE()
                                << "byte " << index << " outside the row written; " << context;
                            break;
                        }
                    }
                }
            }
        }
    }
}

// matching() must return nothing whenever its arithmetic would not give the exact table it was
// handed, even for a stretch it otherwise accepts.
TEST(VectorStretch, RefusesWhatItCannotReproduce) {
    if (!VectorStretch::supported()) {
        GTEST_SKIP() << "no AVX2 and FMA on this processor";
    }
    const DisplayStretch stretch(917.3, 1083.9);
    ASSERT_TRUE(vectorFor(stretch));

    // A table that differs from the arithmetic in one sample value.
    std::vector<uint8_t> altered(stretch.levels().begin(), stretch.levels().end());
    // Flipping the lowest bit of entry 1000 makes the table differ from the arithmetic at that one
    // sample value.
    altered[1000] ^= 1;
    EXPECT_FALSE(VectorStretch::matching(stretch.origin(), stretch.step(), altered));
    // A table of another size.
    EXPECT_FALSE(
        VectorStretch::matching(stretch.origin(), stretch.step(), stretch.levels().first(1000)));
    // Origins that are not whole numbers, are out of the lanes' range or not a number.
    for (const double origin : {917.5, 3e9, -3e9, double{NAN}, double{INFINITY}}) {
        EXPECT_FALSE(VectorStretch::matching(origin, stretch.step(), stretch.levels())) << origin;
    }
    // For every stretch in kTableOnlyPoints, no vector form may be offered.
    for (const StretchPoints& points : kTableOnlyPoints) {
        EXPECT_FALSE(vectorFor(DisplayStretch(points.black, points.white)))
            << points.black << " ... " << points.white;
    }
}
