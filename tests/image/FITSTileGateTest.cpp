// The check of a tile-compressed image's tiles made while the image is read: the
// library reads a run of samples only once every tile it decodes for it has
// passed, the tiles of the next run being checked on the gate's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "image/FITSImage.h"
#include "image/FITSShortPlanes.h"
#include "image/FITSTileGate.h"
#include "image/FITSTiles.h"
#include "tests/image/ChildLoad.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

// A gzip-compressed image of `planes` planes of `rows` rows of `width` samples
// (16- or 32-bit integers, each row of each plane different), in tiles of
// whole rows, `tileRows` rows and `tilePlanes` planes.
fitstest::RawCompressedImage gzipTiles(long long width, long long rows, long long planes,
                                       long long tileRows, long long tilePlanes, int bitpix) {
    fitstest::RawCompressedImage image;
    image.bitpix = bitpix;
    image.axes = {width, rows};
    image.tile = {width, tileRows};
    if (planes > 1) {
        image.axes.push_back(planes);
        image.tile.push_back(tilePlanes);
    }
    for (long long firstPlane = 0; firstPlane < planes; firstPlane += tilePlanes) {
        for (long long firstRow = 0; firstRow < rows; firstRow += tileRows) {
            std::string bytes;
            for (long long plane = firstPlane; plane < std::min(planes, firstPlane + tilePlanes);
                 ++plane) {
                for (long long row = firstRow; row < std::min(rows, firstRow + tileRows); ++row) {
                    for (long long column = 0; column < width; ++column) {
                        const long long sample = (plane * 1009 + row * 7 + column) % 30000;
                        for (int shift = bitpix - 8; shift >= 0; shift -= 8) {
                            bytes += static_cast<char>((sample >> shift) & 0xff);
                        }
                    }
                }
            }
            image.tiles.push_back(fitstest::gzipMember(bytes));
        }
    }
    return image;
}

// An image of `rows` rows of `width` samples, one gzip tile a row.
fitstest::RawCompressedImage gzipRows(long long width, long long rows, int bitpix) {
    return gzipTiles(width, rows, 1, 1, 1, bitpix);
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
    const fits::SampleGrid grid{kWidth, kRows, 1, 1};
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
        fits::TileGate gate(open.file, open.split, 1);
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

        fits::TileGate whole(open.file, open.split, 1);
        const std::vector<fits::SampleRun> firstRuns{{0, kWidth}, {kWidth, kWidth}};
        EXPECT_EQ(whole.admit(firstRuns, 0), test.damagedTile > 0);
        EXPECT_FALSE(whole.checkAll());
        EXPECT_EQ(whole.problem(), test.reason);
    }
}

// The planes of a cube are read one after the other, each in runs numbered over
// all planes: a run in the second or third plane is admitted only once the
// tiles that hold its own rows of its own plane have passed, so a damaged tile
// there stops the reading at that run, and not before (tiles one plane deep,
// and two planes deep, which hold the first two planes together).
TEST(FITSTileGate, ARunInALaterPlaneIsAdmittedWithThatPlanesTiles) {
    TemporaryDirectory folder;
    const auto path = folder / "cube.fits";
    constexpr long long kWidth = 16;
    constexpr long long kRows = 16;
    constexpr long long kPlanes = 3;
    constexpr long long kRunRows = 4;
    constexpr long long kRunsAPlane = kRows / kRunRows;
    const fits::RunSizes sizes{kWidth * kRunRows, kWidth * kRows};
    struct Case {
        const char* name;
        long long tileRows;
        long long tilePlanes;
        long long damagedPlane;
        long long damagedRow;
        long long damagedTile;  // in table order, from 0
    };
    const Case cases[] = {
        {"row tiles, second plane", 1, 1, 1, 9, kRows + 9},
        {"row tiles, third plane", 1, 1, 2, 2, 2 * kRows + 2},
        {"tiles of 4 rows, third plane", 4, 1, 2, 13, 2 * 4 + 3},
        {"tiles of 4 rows and 2 planes, third plane", 4, 2, 2, 5, 4 + 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fitstest::RawCompressedImage image =
            gzipTiles(kWidth, kRows, kPlanes, test.tileRows, test.tilePlanes, 16);
        // One byte short of the damaged tile's pixels (its planes cut at the
        // cube's last).
        const long long tilePlanes = std::min(
            test.tilePlanes, kPlanes - test.damagedPlane / test.tilePlanes * test.tilePlanes);
        const long long tilePixels = kWidth * test.tileRows * tilePlanes;
        image.tiles[static_cast<size_t>(test.damagedTile)] =
            fitstest::gzipMember(std::string(tilePixels * 2 - 1, '\1'));
        fitstest::writeRawCompressed(path, image);
        const OpenImage open(path, 2);
        fits::TileGate gate(open.file, open.split, kPlanes);
        ASSERT_FALSE(gate.problem()) << *gate.problem();
        RecordingGate recording(gate);
        const fits::SampleGrid grid{kWidth, kRows, kPlanes, test.tileRows};
        std::vector<std::pair<long long, size_t>> admitted;
        int status = 0;
        for (long long plane = 0; plane < kPlanes && status == 0; ++plane) {
            std::vector<uint16_t> samples(kWidth * kRows);
            bool clipped = false;
            status = fits::readShortPlane(open.file, grid, plane, samples.data(), true, &recording,
                                          clipped, sizes);
            for (const size_t index : recording.admitted) {
                admitted.emplace_back(plane, index);
            }
            recording.admitted.clear();
        }

        std::vector<std::pair<long long, size_t>> expected;
        for (long long plane = 0; plane <= test.damagedPlane; ++plane) {
            const long long runs =
                plane < test.damagedPlane ? kRunsAPlane : test.damagedRow / kRunRows;
            for (long long run = 0; run < runs; ++run) {
                expected.emplace_back(plane, static_cast<size_t>(run));
            }
        }
        EXPECT_EQ(admitted, expected);
        EXPECT_EQ(status, fits::kRunRefused);
        ASSERT_TRUE(gate.problem());
        EXPECT_EQ(gate.problem()->rfind("tile " + std::to_string(test.damagedTile + 1) + ": ", 0),
                  0u)
            << *gate.problem();
    }
}

// A gate whose thread cannot be started, whatever the failure, refuses the
// image with the reason before the library reads any run: nothing is read
// unchecked and nothing waits for a check that never runs.
TEST(FITSTileGate, AThreadThatCannotStartRefusesTheImage) {
    TemporaryDirectory folder;
    const auto path = folder / "rows.fits";
    constexpr long long kWidth = 16;
    constexpr long long kRows = 64;
    fitstest::writeRawCompressed(path, gzipRows(kWidth, kRows, 16));
    const fits::RunSizes sizes{kWidth * 8, kWidth * kRows};
    const fits::SampleGrid grid{kWidth, kRows, 1, 1};
    const std::function<void()> failures[] = {
        [] { throw std::runtime_error("no room for a thread"); },
        [] {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "no room for a thread");
        },
    };
    for (const auto& failure : failures) {
        const OpenImage open(path, 2);
        fits::TileGate gate(open.file, open.split, 1,
                            [&](std::function<void(std::stop_token)>) -> std::jthread {
                                failure();
                                return {};
                            });
        ASSERT_FALSE(gate.problem()) << *gate.problem();
        RecordingGate recording(gate);
        std::vector<uint16_t> plane(kWidth * kRows, 1);
        bool clipped = false;
        EXPECT_EQ(fits::readShortPlane(open.file, grid, 0, plane.data(), true, &recording, clipped,
                                       sizes),
                  fits::kRunRefused);
        EXPECT_TRUE(recording.admitted.empty());
        EXPECT_EQ(plane, std::vector<uint16_t>(kWidth * kRows, 1));
        ASSERT_TRUE(gate.problem());
        EXPECT_EQ(gate.problem()->rfind("the tiles cannot be checked: their check's thread cannot "
                                        "be started (no room for a thread",
                                        0),
                  0u)
            << *gate.problem();
        EXPECT_FALSE(gate.checkAll());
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
