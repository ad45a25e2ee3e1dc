// The check of a tile-compressed image's tiles made while the image is read: the
// library reads a run of samples only once every tile it decodes for it has
// passed, the tiles of the next run being checked on the gate's thread.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "image/FITSImage.h"
#include "image/FITSShortPlanes.h"
#include "image/FITSTileGate.h"
#include "image/FITSTiles.h"
#include "tests/image/ChildLoad.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

// An image of `rows` rows of `width` samples (16- or 32-bit integers, each row
// different), one gzip tile a row.
fitstest::RawCompressedImage gzipRows(long long width, long long rows, int bitpix) {
    fitstest::RawCompressedImage image;
    image.bitpix = bitpix;
    image.axes = {width, rows};
    image.tile = {width, 1};
    for (long long row = 0; row < rows; ++row) {
        std::string bytes;
        for (long long column = 0; column < width; ++column) {
            const long long sample = (row * 7 + column) % 30000;
            for (int shift = bitpix - 8; shift >= 0; shift -= 8) {
                bytes += static_cast<char>((sample >> shift) & 0xff);
            }
        }
        image.tiles.push_back(fitstest::gzipMember(bytes));
    }
    return image;
}

using fitstest::OpenImage;

// Passes the runs on to a gate and notes those it admitted.
class RecordingGate : public fits::RunGate {
  public:
    explicit RecordingGate(fits::RunGate& gate) : gate_(gate) {}
    bool admit(std::span<const fits::SampleRun> runs, size_t index) override {
        const bool passed = gate_.admit(runs, index);
        if (passed) {
            admitted.push_back(index);
        }
        return passed;
    }
    std::vector<size_t> admitted;

  private:
    fits::RunGate& gate_;
};

}  // namespace

// A damaged tile stops the reading at the run that would decode it, with the
// reason the check of the whole image gives: every run before it is read, none
// from it on, wherever it lies, whether it is refused before its bytes are
// looked at or once they are (on the gate's thread, when it lies after the
// first run). A gate that has admitted the first run finds it too when asked
// to check every tile.
TEST(FITSTileGate, RunsAreReadOnlyOnceEveryTileTheyDecodeHasPassed) {
    TemporaryDirectory folder;
    const auto path = folder / "rows.fits";
    constexpr long long kWidth = 16;
    constexpr long long kRows = 64;
    constexpr long long kRunRows = 8;
    const fits::RunSizes sizes{kWidth * kRunRows, kWidth * kRows};
    const fits::SampleGrid grid{kWidth, kRows, 1, 1, true};
    // Damage the library survives when a fault hands it the tile: it reads the
    // wrong samples or fails.
    const auto shorter = [](std::string& tile) {
        tile = fitstest::gzipMember(std::string(kWidth * 2 - 1, '\1'));
    };
    struct Case {
        const char* name;
        long long damagedTile;  // -1 for none
        std::function<void(std::string&)> damage;
        std::string reason;
    };
    const std::string shortReason =
        "COMPRESSED_DATA: inflates to 31 bytes, not the 32 or 64 of its pixels";
    const Case cases[] = {
        {"every tile whole", -1, {}, ""},
        {"a short tile in the first run", 3, shorter, "tile 4: " + shortReason},
        {"a short tile in a later run", 42, shorter, "tile 43: " + shortReason},
        {"the last tile short", 63, shorter, "tile 64: " + shortReason},
        {"a tile that inflates past its pixels in a later run", 50,
         [](std::string& tile) { tile = fitstest::gzipMember(std::string(4096, '\1')); },
         "tile 51: COMPRESSED_DATA: inflates to more than 64 bytes"},
        {"a tile without data in a later run", 29, [](std::string& tile) { tile.clear(); },
         "tile 30: no data"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fitstest::RawCompressedImage image = gzipRows(kWidth, kRows, 16);
        if (test.damage) {
            test.damage(image.tiles[static_cast<size_t>(test.damagedTile)]);
        }
        fitstest::writeRawCompressed(path, image);
        const OpenImage open(path, 2);
        fits::TileGate gate(open.file, 1);
        ASSERT_FALSE(gate.problem()) << *gate.problem();
        RecordingGate recording(gate);
        std::vector<uint16_t> plane(kWidth * kRows);
        bool clipped = false;
        const int status = fits::readShortPlane(open.file, grid, 0, plane.data(), true, &recording,
                                                clipped, sizes);

        const long long runs =
            test.damagedTile < 0 ? kRows / kRunRows : test.damagedTile / kRunRows;
        std::vector<size_t> admitted(static_cast<size_t>(runs));
        std::iota(admitted.begin(), admitted.end(), 0);
        EXPECT_EQ(recording.admitted, admitted);
        if (test.damagedTile < 0) {
            EXPECT_EQ(status, 0);
            const auto decoded = fitstest::decodedSamples(path);
            EXPECT_EQ(plane, std::vector<uint16_t>(decoded.begin(), decoded.end()));
            EXPECT_TRUE(gate.checkAll());
            continue;
        }
        EXPECT_EQ(status, fits::kRunRefused);
        ASSERT_TRUE(gate.problem());
        EXPECT_EQ(*gate.problem(), test.reason);

        fits::TileGate whole(open.file, 1);
        const std::vector<fits::SampleRun> firstRuns{{0, kWidth}, {kWidth, kWidth}};
        EXPECT_EQ(whole.admit(firstRuns, 0), test.damagedTile > 0);
        EXPECT_FALSE(whole.checkAll());
        EXPECT_EQ(whole.problem(), test.reason);
    }
}

// A load of an image read in more than one run stops before the library
// decodes a damaged tile of a later run, which would make it loop for ever: the
// image (4096 rows of 64 samples, read in runs of 2048 rows) is refused with the
// tile's reason, 16-bit and deep ones alike.
TEST(FITSTileGate, ALoadStopsBeforeTheLibraryDecodesADamagedTileOfALaterRun) {
    TemporaryDirectory folder;
    for (const int bitpix : {16, 32}) {
        SCOPED_TRACE(bitpix);
        fitstest::RawCompressedImage image = gzipRows(64, 4096, bitpix);
        std::string& tile = image.tiles[3000];
        tile.resize(tile.size() / 2);
        const auto path = folder / "cut.fits";
        fitstest::writeRawCompressed(path, image);
        const std::string extension = path.string() + "[1]";
        const fitstest::ChildLoad child = fitstest::loadInChild(
            [extension] { return FITSImage::withPath(extension) != nullptr; });
        ASSERT_EQ(child.fault, "");
        EXPECT_FALSE(child.loaded);
        EXPECT_EQ(child.opened, 1u);
        ASSERT_EQ(child.log.size(), 1u);
        EXPECT_NE(child.firstLine().find(
                      "refused: tile 3001: COMPRESSED_DATA: the compressed stream is cut short"),
                  std::string::npos)
            << child.firstLine();
    }
}
