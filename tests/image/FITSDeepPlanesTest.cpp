/*
 * Checks that fits::readRescaledPlanes and fits::readClippedPlane give the same 16-bit planes
 * however the samples are cut into runs. A single read with default run sizes is taken as the
 * reference. Each image kind writes a file through fitstest helpers and opens one HDU.
 * fits::sampleGridOf then supplies the grid, whose tile height is checked first. That grid and the
 * plane pointers go to the reader with each RunSizes in kSizes, and the result is compared with
 * the reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "image/FITSDeepPlanes.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

constexpr long kWidth = 37;
constexpr long kHeight = 23;
// 37 × 23 gives 851 samples per plane.
constexpr int64_t kPlaneSamples = kWidth * kHeight;

// A slope with noise; negative in the last rows.
std::vector<double> slope(size_t count) {
    std::vector<double> samples(count);
    uint32_t state = 7;
    for (size_t index = 0; index < count; ++index) {
        // A linear congruential step in wrapping 32-bit arithmetic from seed 7 makes the noise the
        // same on every run.
        state = state * 1664525u + 1013904223u;
        // The value is (index mod 53) × 97 plus the top 8 bits of the state, so it lies from 0 to
        // 5,044 + 255 = 5,299.
        const double value = static_cast<double>(index % 53) * 97 + (state >> 24);
        // A sample is negated when its offset in the plane is at least 851 − 74 = 777. That is
        // rows 21 and 22: index 800 gives 800 + 74 = 874, which is at least 851, so it is
        // negative.
        samples[index] = index % kPlaneSamples + 2 * kWidth >= kPlaneSamples ? -value : value;
    }
    return samples;
}

using fitstest::OpenImage;

struct ImageKind {
    const char* name;
    std::function<bool(const std::filesystem::path&)> write;
    // Compressed kinds are opened at HDU 2 and the plain cube at HDU 1.
    int hdu;
    int64_t planes;
    // This is the tile height sampleGridOf must report; it is 1 for the uncompressed cube.
    int64_t tileHeight;
};

std::vector<ImageKind> imageKinds() {
    const auto compressed = [](int compression, int bitpix, std::vector<long> axes,
                               std::vector<long> tile, float quantizeLevel = 4) {
        return [=](const std::filesystem::path& path) {
            // The sample count is the product of all axes, so a cube of 3 planes gets 3 × 851
            // samples from slope.
            size_t count = 1;
            for (const long axis : axes) {
                count *= static_cast<size_t>(axis);
            }
            return fitstest::writeCompressed(path, compression, bitpix, axes, tile, slope(count),
                                             quantizeLevel);
        };
    };
    return {
        {"float Rice, one tile",
         compressed(RICE_1, FLOAT_IMG, {kWidth, kHeight}, {kWidth, kHeight}), 2, 1, kHeight},
        {"double gzip, kept, tiles of 16 x 8",
         compressed(GZIP_1, DOUBLE_IMG, {kWidth, kHeight}, {16, 8}, 0), 2, 1, 8},
        {"32-bit Rice, row tiles", compressed(RICE_1, LONG_IMG, {kWidth, kHeight}, {kWidth, 1}), 2,
         1, 1},
        {"float gzip cube, tiles of 16 x 8",
         compressed(GZIP_1, FLOAT_IMG, {kWidth, kHeight, 3}, {16, 8, 1}), 2, 3, 8},
        {"plain float cube with blank and infinite samples",
         [](const std::filesystem::path& path) {
             auto samples = slope(3 * kPlaneSamples);
             // NaN sits in the first plane and +∞ and −∞ in the second and third, so each plane of
             // the cube holds one non-finite sample.
             samples[5] = std::numeric_limits<double>::quiet_NaN();
             samples[kPlaneSamples + 9] = std::numeric_limits<double>::infinity();
             samples[2 * kPlaneSamples + 1] = -std::numeric_limits<double>::infinity();
             return fitstest::writeImage(path, FLOAT_IMG, {kWidth, kHeight, 3}, samples);
         },
         1, 3, 1},
    };
}

// Sizes that read the samples in runs of half a plane within a limit that they
// all fit, in runs of rows of tiles, in rows that cut tiles, and one sample at a
// time: each read twice, where a whole read (one run) keeps them.
const fits::RunSizes kSizes[] = {{kPlaneSamples / 2, 3 * kPlaneSamples},
                                 {2 * kWidth, kPlaneSamples - 1},
                                 {kWidth, kWidth},
                                 {1, 1}};

}  // namespace

// However the samples are cut into runs, read twice, the planes are those of one
// whole read, which keeps them; the grid has the height of the tiles.
TEST(FITSDeepPlanes, RunsKeepThePixelsOfOneRead) {
    TemporaryDirectory folder;
    for (const ImageKind& kind : imageKinds()) {
        SCOPED_TRACE(kind.name);
        const auto path = folder / (std::string(kind.name) + ".fits");
        ASSERT_TRUE(kind.write(path));
        OpenImage image(path, kind.hdu);
        const fits::SampleGrid grid = fits::sampleGridOf(image.file, kWidth, kHeight, kind.planes);
        EXPECT_EQ(grid.tileHeight, kind.tileHeight);

        const auto read = [&](fits::RunSizes sizes) {
            // Every sample starts at 1, so a sample the reader never writes cannot pass as a 0
            // from the rescale.
            std::vector<std::vector<uint16_t>> planes(static_cast<size_t>(kind.planes),
                                                      std::vector<uint16_t>(kPlaneSamples, 1));
            std::vector<uint16_t*> pointers;
            for (auto& plane : planes) {
                pointers.push_back(plane.data());
            }
            // A return of 0 is expected from every read; each run size must also succeed, not only
            // match.
            EXPECT_EQ(fits::readRescaledPlanes(image.file, grid, pointers,
                                               fits::DeepSamples::Double, nullptr, sizes),
                      0);
            return planes;
        };
        // Default RunSizes read everything as one run; these planes are the reference every other
        // cut must equal.
        const auto whole = read({});
        uint16_t darkest = 65535;
        uint16_t brightest = 0;
        for (const auto& plane : whole) {
            darkest = std::min(darkest, *std::min_element(plane.begin(), plane.end()));
            brightest = std::max(brightest, *std::max_element(plane.begin(), plane.end()));
        }
        // Darkest 0 and brightest near 65535 show that the rescale spans the full 16-bit range
        // across all planes.
        EXPECT_EQ(darkest, 0);
        EXPECT_GE(brightest, 65534);  // the brightest may truncate to 65534
        for (const fits::RunSizes& sizes : kSizes) {
            SCOPED_TRACE(testing::Message()
                         << "runs of " << sizes.preferred << ", limit " << sizes.limit);
            // The planes must match element for element across every plane, whatever the run
            // sizes.
            EXPECT_EQ(read(sizes), whole);
        }
    }
}

// A 16-bit plane read again to be clipped: the same samples in runs of any size,
// negative ones 0.
TEST(FITSDeepPlanes, ClippedPlanesKeepThePixelsOfOneRead) {
    TemporaryDirectory folder;
    const auto path = folder / "short.fits";
    // Two planes are written, and only the second is read below.
    const auto samples = slope(2 * kPlaneSamples);
    ASSERT_TRUE(fitstest::writeCompressed(path, RICE_1, SHORT_IMG, {kWidth, kHeight, 2}, {16, 8, 1},
                                          samples));
    OpenImage image(path, 2);
    const fits::SampleGrid grid = fits::sampleGridOf(image.file, kWidth, kHeight, 2);
    std::vector<uint16_t> expected;
    // The expected values come from the second plane only, starting at kPlaneSamples. Negative
    // samples become 0 through std::max and the rest are truncated to uint16_t.
    for (size_t index = kPlaneSamples; index < samples.size(); ++index) {
        expected.push_back(static_cast<uint16_t>(std::max(samples[index], 0.0)));
    }
    for (const fits::RunSizes& sizes : kSizes) {
        SCOPED_TRACE(testing::Message()
                     << "runs of " << sizes.preferred << ", limit " << sizes.limit);
        std::vector<uint16_t> plane(kPlaneSamples, 1);
        // Plane index 1 selects the second plane; the buffer again starts at 1 so that unwritten
        // samples would show.
        EXPECT_EQ(fits::readClippedPlane(image.file, grid, 1, plane.data(), nullptr, sizes), 0);
        EXPECT_EQ(plane, expected);
    }
}
