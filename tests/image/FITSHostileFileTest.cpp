// Files nobody here wrote: out-of-range compressed data, headers whose counts
// CFITSIO trusts, compressed files that inflate without bound. Four suites, so
// that each runs as a test of its own beside the others: hostile headers and
// cards (FITSHostileFile), hostile tiles (FITSHostileTiles), gzip-compressed
// files (FITSGzipFile), and valid tiles read as the library decodes them
// (FITSTileDecoding).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <functional>

#include "image/FITSFile.h"
#include "image/FITSImage.h"
#include "image/FITSTable.h"
#include "support/Log.h"
#include "tests/image/ChildLoad.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Rewrites the file with the edit applied to its bytes.
bool editBytes(const std::filesystem::path& path, const std::function<void(std::string&)>& edit) {
    std::string bytes = fileBytes(path);
    edit(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

using fitstest::gzipMember;

// Header cards of an image with these axes, ready for fitstest::writeRaw.
std::vector<std::string> imageCards(const std::vector<long long>& axes, bool primary = true) {
    std::vector<std::string> cards{
        primary ? "SIMPLE  =                    T" : "XTENSION= 'IMAGE   '",
        fitstest::numberCard("BITPIX", 16), fitstest::numberCard("NAXIS", std::ssize(axes))};
    for (size_t axis = 0; axis < axes.size(); ++axis) {
        cards.push_back(fitstest::numberCard("NAXIS" + std::to_string(axis + 1), axes[axis]));
    }
    if (!primary) {
        cards.push_back(fitstest::numberCard("PCOUNT", 0));
        cards.push_back(fitstest::numberCard("GCOUNT", 1));
    }
    cards.push_back("END");
    return cards;
}

// Where a hostile file is refused: before CFITSIO is handed the file (its
// headers), or once it is open but before it decodes a tile (the tiles' bytes,
// which are read through it).
enum class Refused { beforeTheLibrary, beforeDecoding };

// The loads of the path as an image and as a table.
std::function<bool()> imageLoad(const std::string& path) {
    return [path] { return FITSImage::withPath(path) != nullptr; };
}

std::function<bool()> tableLoad(const std::string& path) {
    return [path] { return FITSTable::withPath(path)->columnCount() != 0; };
}

// The load, run in a child, ended with nothing loaded and one log line that
// refuses the file for the reason, at that stage.
void expectRefusal(const fitstest::ChildLoad& child, const std::string& reason,
                   Refused stage = Refused::beforeTheLibrary) {
    ASSERT_EQ(child.fault, "");
    EXPECT_FALSE(child.loaded);
    ASSERT_EQ(child.log.size(), 1u);
    EXPECT_TRUE(child.firstLine().find("refused") != std::string::npos) << child.firstLine();
    EXPECT_TRUE(child.firstLine().find(reason) != std::string::npos) << child.firstLine();
    if (stage == Refused::beforeTheLibrary) {
        EXPECT_EQ(child.opened, 0u) << "the file was handed to CFITSIO";
    }
}

// The same for each of the loads, run in children (fitstest::loadEachInChild).
void expectRefused(const std::vector<std::function<bool()>>& loads, const std::string& reason,
                   Refused stage = Refused::beforeTheLibrary) {
    const std::vector<fitstest::ChildLoad> children = fitstest::loadEachInChild(loads);
    for (size_t index = 0; index < children.size(); ++index) {
        SCOPED_TRACE("load " + std::to_string(index + 1));
        expectRefusal(children[index], reason, stage);
    }
}

}  // namespace

// Samples outside 0..65535 are clipped in every tile; CFITSIO alone stops at the
// first tile that overflows and leaves the later rows empty.
TEST(FITSHostileTiles, OutOfRangeSamplesAreClippedInEveryTile) {
    TemporaryDirectory folder;
    std::vector<short> samples(8 * 6);
    for (size_t index = 0; index < samples.size(); ++index) {
        samples[index] = static_cast<short>(100 + index);
    }
    samples[3] = -5;
    samples[44] = -32768;
    std::vector<uint16_t> expected(samples.begin(), samples.end());
    expected[3] = 0;
    expected[44] = 0;

    const auto compressed = folder / "compressed.fits";
    ASSERT_TRUE(fitstest::writeCompressedShorts(compressed, 8, 6, samples));
    const auto plain = folder / "plain.fits";
    ASSERT_TRUE(fitstest::writeImage(plain, SHORT_IMG, {8, 6},
                                     std::vector<double>(samples.begin(), samples.end())));
    for (const std::string& path : {compressed.string() + "[1]", plain.string()}) {
        SCOPED_TRACE(path);
        LogCapture log;
        const auto image = FITSImage::withPath(path);
        ASSERT_TRUE(image);
        EXPECT_EQ(std::vector<uint16_t>(image->gray(), image->gray() + 48), expected);
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains("clipped"));
    }
}

// Headers whose counts CFITSIO would divide by, allocate from or index with are
// refused with one log line before the library opens the file. The marked cases
// crashed the program or read outside a buffer inside the library.
TEST(FITSHostileFile, HeadersTheLibraryCannotBeTrustedWithAreRefused) {
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        std::function<bool(const std::filesystem::path&)> write;
        const char* reason;
    };
    const auto raw = [](std::vector<std::string> cards) {
        return [cards](const std::filesystem::path& path) {
            fitstest::writeRaw(path, cards, 2880);
            return true;
        };
    };
    const auto compressedEdited = [](std::function<void(std::string&)> edit) {
        return [edit](const std::filesystem::path& path) {
            return fitstest::writeCompressedShorts(path, 8, 4, std::vector<short>(32, 7)) &&
                   editBytes(path, edit);
        };
    };
    const auto compressedWith = [](const char* keyword, const char* value) {
        return [=](const std::filesystem::path& path) {
            return fitstest::writeCompressedShorts(path, 8, 4, std::vector<short>(32, 7)) &&
                   fitstest::setCardValue(path, keyword, value);
        };
    };
    std::vector<std::string> twoDuplicates = imageCards({4, 4});
    twoDuplicates.insert(twoDuplicates.end() - 1, fitstest::numberCard("NAXIS1", 40000));
    const auto withBadExtension = [&](const std::filesystem::path& path) {
        fitstest::writeRaw(path, imageCards({2, 2}), 2880);
        std::string bytes;
        for (const auto& text : imageCards(std::vector<long long>(150, 1), false)) {
            bytes += fitstest::card(text);
        }
        bytes.resize((bytes.size() + 2879) / 2880 * 2880 + 2880, ' ');
        std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
        return true;
    };
    const Case cases[] = {
        {"150 axes (crashed)", raw(imageCards(std::vector<long long>(150, 1))),
         "images of 150 axes"},
        {"1000 axes", raw(imageCards(std::vector<long long>(1000, 1))), "NAXIS 1000"},
        {"an extension of 150 axes (crashed)", withBadExtension, "HDU 1: images of 150 axes"},
        {"tile size 0 (crashed)", compressedWith("ZTILE1", "0"), "tiles of 0"},
        {"compressed axis of 0 (crashed)", compressedWith("ZNAXIS1", "0"), "axis 1 of 0"},
        {"block size 0 (crashed)", compressedWith("ZVAL1", "0"), "block size 0"},
        {"huge tiles", compressedWith("ZTILE2", "100000000"), "tiles of more than"},
        {"dither seed 0 (read outside a buffer)",
         [](const std::filesystem::path& path) {
             return fitstest::writeCompressedFloats(path, 16, 4) &&
                    fitstest::setCardValue(path, "ZDITHER0", "0");
         },
         "ZDITHER0 0"},
        {"a tile longer than the heap (a long stall)", compressedEdited([](std::string& bytes) {
             // The first tile's descriptor opens the data of the compressed HDU.
             size_t end = bytes.find("XTENSION");
             while (bytes.compare(end, 4, "END ") != 0) {
                 end += 80;
             }
             bytes.replace((end / 2880 + 1) * 2880, 4, "\x7f\xff\xff\xff");
         }),
         "tile 1 lies outside the heap"},
        {"contradicting axes", raw(twoDuplicates), "two different values of NAXIS1"},
        {"TFIELDS card without its value (crashed)",
         [](const std::filesystem::path& path) {
             return fitstest::writeImage(path, USHORT_IMG, {2, 2}, {1, 2, 3, 4}) &&
                    fitstest::appendTable(path, 3) && editBytes(path, [](std::string& bytes) {
                        bytes.replace(bytes.find("TFIELDS =") + 7, 3, "\xff\xff\xff");
                    });
         },
         "card 8: a byte outside printable ASCII in columns 1 to 10"},
        {"TFIELDS under another name",
         [](const std::filesystem::path& path) {
             return fitstest::writeImage(path, USHORT_IMG, {2, 2}, {1, 2, 3, 4}) &&
                    fitstest::appendTable(path, 3) && editBytes(path, [](std::string& bytes) {
                        bytes.replace(bytes.find("TFIELDS =") + 7, 1, "X");
                    });
         },
         "TFIELDS do not follow"},
        {"tile size 0 in a loose card (crashed)", compressedEdited([](std::string& bytes) {
             bytes.replace(bytes.find("ZTILE1  ="), 80, fitstest::card("ZTILE1= 0"));
         }),
         "a malformed card of ZTILE1"},
        {"axis of 19 digits", raw(imageCards({1000000000000000000, 1})), "18 digits"},
        {"a block size of 0 followed by text (crashed)", compressedWith("ZVAL1", "0   5"),
         "a malformed card of ZVAL1"},
        {"ZIMAGE followed by text, block size 0 under another name (crashed)",
         [](const std::filesystem::path& path) {
             return fitstest::writeCompressedShorts(path, 8, 4, std::vector<short>(32, 7)) &&
                    fitstest::setCardValue(path, "ZIMAGE", "Tx") &&
                    fitstest::setCardValue(path, "ZNAME1", "'NOISEBIT'") &&
                    fitstest::setCardValue(path, "ZVAL1", "0");
         },
         "a malformed card of ZIMAGE"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto path = folder / (std::string(test.name) + ".fits");
        ASSERT_TRUE(test.write(path));
        const std::string extension = path.string() + "[1]";
        expectRefused({imageLoad(path.string()), imageLoad(extension), tableLoad(extension)},
                      test.reason);
    }
}

// A tile whose descriptor points past the heap is refused before the library is
// handed the file in whichever row of the table it lies: the rows are looked at
// in blocks of 64 KiB (8,192 descriptors here), so in the first, at the end and
// the start of a block, and in the last.
TEST(FITSHostileTiles, ATileOutsideTheHeapIsFoundInAnyRow) {
    TemporaryDirectory folder;
    constexpr long long kRows = 20000;
    fitstest::RawCompressedImage image;
    image.axes = {1, kRows};
    image.tile = {1, 1};
    image.tiles.assign(kRows, gzipMember(std::string(2, '\1')));
    const auto written = folder / "rows.fits";
    fitstest::writeRawCompressed(written, image);
    const std::string bytes = fileBytes(written);
    const long long rows[] = {0, 8191, 8192, kRows - 1};
    std::vector<std::function<bool()>> loads;
    for (const long long row : rows) {
        std::string edited = bytes;
        // The row's heap offset, after the two headers of one block each and
        // the row's count.
        edited.replace(2 * 2880 + static_cast<size_t>(row) * 8 + 4, 4, "\x7f\xff\xff\xff");
        const auto path = folder / ("row" + std::to_string(row) + ".fits");
        std::ofstream(path, std::ios::binary) << edited;
        loads.push_back(imageLoad(path.string() + "[1]"));
    }
    const std::vector<fitstest::ChildLoad> children = fitstest::loadEachInChild(loads);
    for (size_t index = 0; index < children.size(); ++index) {
        SCOPED_TRACE(rows[index]);
        expectRefusal(children[index],
                      "tile " + std::to_string(rows[index] + 1) + " lies outside the heap");
    }
}

// Only "[n]" selects an HDU; other bracket texts, which CFITSIO would take as
// filters or other file drivers, are part of a file name. Only regular files are
// read.
TEST(FITSHostileFile, OnlyRegularFilesAndPlainHduNumbersAreOpened) {
    TemporaryDirectory folder;
    const auto path = folder / "image.fits";
    ASSERT_TRUE(fitstest::writeImage(path, USHORT_IMG, {2, 2}, {1, 2, 3, 4}));
    ASSERT_EQ(::mkfifo((folder / "pipe.fits").c_str(), 0600), 0);
    const std::string refused[] = {
        path.string() + "[0][pix > 2]", path.string() + "[IMAGE]",       path.string() + "[-1]",
        folder.path().string(),         (folder / "pipe.fits").string(), "mem://",
    };
    for (const auto& name : refused) {
        SCOPED_TRACE(name);
        LogCapture log;
        EXPECT_FALSE(FITSImage::withPath(name));
        EXPECT_EQ(log.lines().size(), 1u);
    }
    const auto image = FITSImage::withPath(path.string() + "[0]");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->gray()[3], 4);
}

// A gzip-compressed file is inflated here, bounded by the pixel limit rather than
// by the size its trailer declares; then it reads like the plain file.
TEST(FITSGzipFile, CompressedFilesInflateWithinTheLimit) {
    TemporaryDirectory folder;
    const auto plain = folder / "plain.fits";
    ASSERT_TRUE(fitstest::writeImage(plain, USHORT_IMG, {3, 2}, {1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(fitstest::appendTable(plain, 4));
    const std::string bytes = fileBytes(plain);

    const auto packed = folder / "packed.fits.gz";
    const std::string member = gzipMember(bytes);
    std::ofstream(packed, std::ios::binary) << member;
    const auto image = FITSImage::withPath(packed.string());
    ASSERT_TRUE(image);
    EXPECT_EQ(std::vector<uint16_t>(image->gray(), image->gray() + 6),
              (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(image->hduTypes(), (std::vector<int>{0, 2}));
    EXPECT_EQ(FITSTable::withPath(packed.string() + "[1]")->rowCount(), 4);

    // The same file followed by members of zeros past the limit.
    const auto bomb = folder / "bomb.fits.gz";
    {
        std::ofstream out(bomb, std::ios::binary);
        out << gzipMember(bytes);
        const std::string zeros = gzipMember(std::string(1 << 20, '\0'));
        for (size_t inflated = bytes.size(); inflated <= fits::maxInflatedBytes();
             inflated += 1 << 20) {
            out << zeros;
        }
    }
    const auto cut = folder / "cut.fits.gz";
    std::ofstream(cut, std::ios::binary) << member.substr(0, member.size() / 2);
    // A trailer declaring 4 GiB is not believed: the stream is corrupt.
    const auto liar = folder / "liar.fits.gz";
    std::ofstream(liar, std::ios::binary)
        << member.substr(0, member.size() - 4) + "\xff\xff\xff\xff";
    for (const auto& [name, reason] :
         {std::pair{bomb, "inflates to more than"}, std::pair{cut, "cut short"},
          std::pair{liar, "corrupt compressed data"}}) {
        SCOPED_TRACE(name);
        LogCapture log;
        EXPECT_FALSE(FITSImage::withPath(name.string()));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains(reason)) << log.lines()[0];
    }
}

namespace {

// The big-endian bytes of 16-bit samples.
std::string shortBytes(const std::vector<short>& samples) {
    std::string bytes;
    for (const short sample : samples) {
        bytes += static_cast<char>((sample >> 8) & 0xff);
        bytes += static_cast<char>(sample & 0xff);
    }
    return bytes;
}

// A 16 x 4 image of 16-bit samples in tiles of one row, each tile given.
fitstest::RawCompressedImage rowTiles(const std::string& compression,
                                      std::vector<std::string> tiles) {
    fitstest::RawCompressedImage image;
    image.compression = compression;
    image.axes = {16, 4};
    image.tile = {16, 1};
    image.tiles = std::move(tiles);
    if (compression.starts_with("RICE")) {
        image.cards = {"ZNAME1  = 'BLOCKSIZE'", fitstest::numberCard("ZVAL1", 32),
                       "ZNAME2  = 'BYTEPIX'", fitstest::numberCard("ZVAL2", 2)};
    }
    return image;
}

}  // namespace

// Tiles whose bytes CFITSIO would decode into a hang, a crash or a huge
// allocation are refused with their reason before it decodes them; the marked
// cases looped, grew or crashed inside the library.
TEST(FITSHostileTiles, CompressedTilesTheLibraryCannotSurviveAreRefused) {
    TemporaryDirectory folder;
    std::vector<short> row(16);
    for (size_t index = 0; index < row.size(); ++index) {
        row[index] = static_cast<short>(index * 300);
    }
    const std::string rowGzip = gzipMember(shortBytes(row));
    const std::vector<std::string> gzipRows(4, rowGzip);
    // A whole first sample, the code of a block whose differences are a run of
    // zeros and no bits each (k = 0), and then zeros without the one bit that
    // would end the first run.
    const std::vector<std::string> riceRows(4, std::string("\x00\x00\x10\x00", 4));
    struct Case {
        const char* name;
        fitstest::RawCompressedImage image;
        const char* reason;
        std::function<void(std::string&)> edit = {};
    };
    std::vector<Case> cases;
    {
        auto tiles = gzipRows;
        tiles[2] = gzipMember(std::string(1 << 20, '\0'));
        cases.push_back({"a gzip tile that inflates past its tile (grew the memory)",
                         rowTiles("GZIP_1", tiles),
                         "tile 3: COMPRESSED_DATA: inflates to more than 64 bytes"});
    }
    {
        auto tiles = gzipRows;
        tiles[1] = rowGzip.substr(0, rowGzip.size() / 2);
        cases.push_back({"a gzip tile cut short (looped)", rowTiles("GZIP_2", tiles),
                         "tile 2: COMPRESSED_DATA: the compressed stream is cut short"});
    }
    {
        auto tiles = gzipRows;
        tiles[3] = rowGzip + rowGzip;
        cases.push_back({"two gzip members in a tile", rowTiles("GZIP_1", tiles),
                         "tile 4: COMPRESSED_DATA: other bytes follow"});
        tiles[3] = shortBytes(row);
        cases.push_back({"a tile that is not gzip", rowTiles("GZIP_1", tiles),
                         "tile 4: COMPRESSED_DATA: not gzip"});
    }
    cases.push_back({"Rice codes past the tile's bytes (crashed)", rowTiles("RICE_1", riceRows),
                     "tile 1: its codes run past its 4 bytes"});
    cases.push_back({"a Rice tile longer than the heap", rowTiles("RICE_1", riceRows),
                     "tile 1 lies outside the heap", [](std::string& bytes) {
                         // The first descriptor opens the table, after the two headers.
                         bytes.replace(2 * 2880, 4, std::string("\x00\x00\x01\x00", 4));
                     }});
    {
        auto image = rowTiles("RICE_1", riceRows);
        image.cards[3] = fitstest::numberCard("ZVAL2", 4);
        cases.push_back({"Rice samples of another width (crashed)", image,
                         "Rice-coded samples of 4 bytes in an image of ZBITPIX 16"});
        image.cards[3] = fitstest::numberCard("ZVAL2", 2);
        image.cards[0] = "ZNAME1  = 'NOISEBIT'";
        image.cards[1] = fitstest::numberCard("ZVAL1", 0);
        cases.push_back({"a Rice block size of 0 under another name (crashed)", image,
                         "compression block size 0"});
    }
    {
        auto tiles = gzipRows;
        tiles.push_back(rowGzip);
        cases.push_back({"a tile count that does not match", rowTiles("GZIP_1", tiles),
                         "a table of 5 rows for 4 compression tiles"});
    }
    {
        auto tiles = gzipRows;
        tiles[1].clear();
        auto image = rowTiles("GZIP_1", tiles);
        image.uncompressed = {{}, std::vector<short>(17, 5)};
        cases.push_back({"more uncompressed samples than pixels (wrote outside a buffer)", image,
                         "tile 2: 17 uncompressed samples for 16 pixels"});
        image.uncompressed = {{}, std::vector<short>(15, 5)};
        cases.push_back({"fewer uncompressed samples than pixels", image,
                         "tile 2: 15 uncompressed samples for 16 pixels"});
        image.uncompressed.clear();
        cases.push_back({"a tile without data", image, "tile 2: no data"});
    }
    {
        // Every row points at the first tile's bytes: the library would read
        // them once per tile, however many tiles there are.
        std::vector<std::string> tiles(4);
        tiles[0] = rowGzip;
        const auto size = static_cast<char>(rowGzip.size());
        cases.push_back(
            {"tiles that read the heap's bytes again and again", rowTiles("GZIP_1", tiles),
             "tile 2: with the tiles before it, more bytes than the heap holds",
             [size](std::string& bytes) {
                 for (size_t row = 1; row < 4; ++row) {
                     bytes.replace(2 * 2880 + 8 * row, 8, std::string({0, 0, 0, size, 0, 0, 0, 0}));
                 }
             }});
    }
    cases.push_back({"PLIO compression", rowTiles("PLIO_1", gzipRows),
                     "images compressed with PLIO_1 are not read"});
    {
        // The library has no decoder for 64-bit integer tiles: it would hand
        // out a buffer it never filled.
        auto image = rowTiles("GZIP_1", gzipRows);
        image.bitpix = 64;
        cases.push_back(
            {"64-bit integers", image, "tile-compressed images of ZBITPIX 64 are not read"});
        // With ZQUANTIZ 'NONE' the library takes the tiles for floating-point
        // samples kept as they are: 8 bytes a pixel from a tile of 2.
        image.bitpix = 16;
        image.cards = {"ZQUANTIZ= 'NONE'"};
        cases.push_back({"integers said to be kept floating-point samples", image,
                         "ZQUANTIZ 'NONE' in an image of ZBITPIX 16"});
        // Floating-point samples without ZSCALE and ZZERO are kept as they are,
        // which only gzip does; the library would take Rice-coded integers for
        // floats.
        image = rowTiles("RICE_1", riceRows);
        image.bitpix = -32;
        image.cards[3] = fitstest::numberCard("ZVAL2", 4);
        cases.push_back({"Rice-coded floating-point samples not quantised", image,
                         "Rice-coded floating-point samples that are not quantised"});
        // ZSCALE and ZZERO keywords only scale the samples the library keeps:
        // it would take the Rice-coded integers for floats all the same.
        image.cards.push_back("ZSCALE  =                 0.25");
        image.cards.push_back("ZZERO   =                100.5");
        cases.push_back({"Rice-coded floating-point samples scaled by keywords", image,
                         "Rice-coded floating-point samples that are not quantised"});
    }
    {
        auto image = rowTiles("GZIP_1", gzipRows);
        image.compressedForm = "1PI";
        cases.push_back({"compressed data of 16-bit numbers", image,
                         "column COMPRESSED_DATA is not an array of bytes"});
    }

    std::vector<std::function<bool()>> loads;
    for (size_t index = 0; index < cases.size(); ++index) {
        const auto path = folder / ("hostile" + std::to_string(index) + ".fits");
        fitstest::writeRawCompressed(path, cases[index].image);
        if (cases[index].edit) {
            ASSERT_TRUE(editBytes(path, cases[index].edit));
        }
        loads.push_back(imageLoad(path.string() + "[1]"));
    }
    const std::vector<fitstest::ChildLoad> children = fitstest::loadEachInChild(loads);
    for (size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].name);
        expectRefusal(children[index], cases[index].reason, Refused::beforeDecoding);
    }
}

// Tile-compressed images read as CFITSIO decodes them, whatever their tiles:
// partial tiles at the far edges, tiles across planes of a cube of which only
// three planes are read, every block kind of Rice codes, floating-point samples
// quantised or kept, and flat tiles that cannot be quantised gzipped beside Rice
// ones.
TEST(FITSTileDecoding, ValidCompressedImagesLoadAsTheLibraryDecodesThem) {
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        int compression;
        int bitpix;
        std::vector<long> axes;
        std::vector<long> tile;
        float quantizeLevel = 4;
    };
    const Case cases[] = {
        {"Rice 8-bit", RICE_1, BYTE_IMG, {37, 23}, {16, 8}},
        {"Rice 16-bit", RICE_1, SHORT_IMG, {37, 23}, {37, 1}},
        {"Rice 32-bit", RICE_1, LONG_IMG, {37, 23}, {10, 10}},
        {"Rice float", RICE_1, FLOAT_IMG, {37, 23}, {37, 1}},
        {"Rice double", RICE_1, DOUBLE_IMG, {37, 23}, {37, 1}},
        {"Rice cube", RICE_1, SHORT_IMG, {9, 7, 5}, {9, 7, 2}},
        {"gzip 8-bit", GZIP_1, BYTE_IMG, {37, 23}, {16, 8}},
        {"gzip 16-bit", GZIP_1, SHORT_IMG, {37, 23}, {37, 1}},
        {"gzip 32-bit", GZIP_1, LONG_IMG, {37, 23}, {37, 1}},
        {"gzip float kept", GZIP_1, FLOAT_IMG, {37, 23}, {37, 1}, 0},
        {"gzip double kept", GZIP_1, DOUBLE_IMG, {37, 23}, {37, 1}, 0},
        {"gzip float quantised", GZIP_1, FLOAT_IMG, {37, 23}, {37, 1}},
        {"gzip tile of more than a megabyte", GZIP_1, SHORT_IMG, {1100, 600}, {1100, 600}},
        {"shuffled gzip 16-bit", GZIP_2, SHORT_IMG, {37, 23}, {16, 8}},
        {"shuffled gzip cube", GZIP_2, SHORT_IMG, {9, 7, 5}, {9, 7, 2}},
    };
    for (const Case& kind : cases) {
        SCOPED_TRACE(kind.name);
        long count = 1;
        for (const long axis : kind.axes) {
            count *= axis;
        }
        // Flat areas, noise of every size and smooth slopes, so that every kind
        // of Rice block occurs.
        std::vector<double> samples(static_cast<size_t>(count));
        uint32_t state = 7;
        for (size_t index = 0; index < samples.size(); ++index) {
            state = state * 1664525u + 1013904223u;
            const int area = static_cast<int>(index / 50 % 4);
            const double value = area == 0 ? 100
                                 : area == 1
                                     ? static_cast<double>(state >> (kind.bitpix == 8 ? 24 : 17))
                                 : area == 2 ? static_cast<double>(index % 97)
                                             : static_cast<double>(state >> 29);
            samples[index] = kind.bitpix < 0 ? value * 0.37 : value;
        }
        const auto compressed = folder / "compressed.fits";
        std::filesystem::remove(compressed);
        ASSERT_TRUE(fitstest::writeCompressed(compressed, kind.compression, kind.bitpix, kind.axes,
                                              kind.tile, samples, kind.quantizeLevel));
        const auto decoded = fitstest::decodedSamples(compressed);
        ASSERT_EQ(decoded.size(), samples.size());
        const auto plain = folder / "plain.fits";
        std::filesystem::remove(plain);
        // Doubles keep every decoded floating-point sample as it is.
        ASSERT_TRUE(fitstest::writeImage(plain, kind.bitpix < 0 ? DOUBLE_IMG : kind.bitpix,
                                         kind.axes, decoded));

        LogCapture log;
        const auto image = FITSImage::withPath(compressed.string() + "[1]");
        ASSERT_TRUE(image) << (log.lines().empty() ? "" : log.lines()[0]);
        const auto expected = FITSImage::withPath(plain.string());
        ASSERT_TRUE(expected);
        const auto planes = [](const FITSImage& read) {
            const size_t pixels = read.pixelCount();
            return std::vector{fitstest::samplesOf(read.gray(), pixels),
                               fitstest::samplesOf(read.red(), pixels),
                               fitstest::samplesOf(read.green(), pixels),
                               fitstest::samplesOf(read.blue(), pixels)};
        };
        EXPECT_EQ(image->depth(), kind.bitpix * (kind.axes.size() == 3 ? 3 : 1));
        EXPECT_EQ(planes(*image), planes(*expected));
    }
}

namespace {

// Replaces the last card of the keyword (in the last HDU that has one) with the
// text; false when there is none.
bool replaceLastCard(const std::filesystem::path& path, const std::string& keyword,
                     const std::string& text) {
    std::string key = keyword;
    key.resize(8, ' ');
    return editBytes(path,
                     [&](std::string& bytes) {
                         for (size_t at = bytes.size() / 80 * 80; at >= 80; at -= 80) {
                             if (bytes.compare(at - 80, 8, key) == 0) {
                                 bytes.replace(at - 80, 80, fitstest::card(text));
                                 return;
                             }
                         }
                         bytes.clear();
                     }) &&
           !fileBytes(path).empty();
}

// Writes keywords into the last HDU of the file through CFITSIO.
bool addKeys(const std::filesystem::path& path, const std::vector<std::string>& cards) {
    int status = 0;
    fitsfile* file = nullptr;
    fits_open_diskfile(&file, path.c_str(), READWRITE, &status);
    int count = 0;
    int type = 0;
    fits_get_num_hdus(file, &count, &status);
    fits_movabs_hdu(file, count, &type, &status);
    for (const auto& text : cards) {
        fits_write_record(file, text.c_str(), &status);
    }
    fits_close_file(file, &status);
    return status == 0;
}

// A 2 x 2 primary image followed by a 3 x 2 image extension with scaling, a null
// value, a Bayer offset and a camera's keyword of its own.
bool writeWithImageExtension(const std::filesystem::path& path) {
    if (!fitstest::writeImage(path, USHORT_IMG, {2, 2}, {1, 2, 3, 4})) {
        return false;
    }
    int status = 0;
    fitsfile* file = nullptr;
    fits_open_diskfile(&file, path.c_str(), READWRITE, &status);
    long axes[2] = {3, 2};
    fits_create_img(file, SHORT_IMG, 2, axes, &status);
    std::vector<short> samples{5, 6, 7, 8, 9, 10};
    fits_write_img(file, TSHORT, 1, 6, samples.data(), &status);
    fits_close_file(file, &status);
    return status == 0 &&
           addKeys(path, {"BSCALE  =                    1", "BZERO   =                    0",
                          "BLANK   =                   -1", "EXTEND  =                    T",
                          "BAYOFFX =                    0"});
}

// A 2 x 2 primary image followed by a binary table with a null value, a scale and
// a unit.
bool writeWithTable(const std::filesystem::path& path) {
    return fitstest::writeImage(path, USHORT_IMG, {2, 2}, {1, 2, 3, 4}) &&
           fitstest::appendTable(path, 3) &&
           addKeys(path, {"TNULL1  =                   -1", "TSCAL2  =                  1.0",
                          "TUNIT2  = 'adu'"});
}

bool writeRiceExtension(const std::filesystem::path& path) {
    return fitstest::writeCompressedShorts(path, 8, 4, std::vector<short>(32, 7));
}

// A Rice-compressed 32-bit image whose null value is the least 32-bit integer.
bool writeRiceExtensionWithNull(const std::filesystem::path& path) {
    return fitstest::writeCompressed(path, RICE_1, LONG_IMG, {8, 4}, {8, 1},
                                     std::vector<double>(32, 70000)) &&
           addKeys(path, {"ZBLANK  =          -2147483648"});
}

bool writeHcompressExtension(const std::filesystem::path& path) {
    return fitstest::writeCompressed(path, HCOMPRESS_1, SHORT_IMG, {16, 16}, {16, 16},
                                     std::vector<double>(256, 9));
}

}  // namespace

// Every card that CFITSIO or the reader interprets is checked for its type's
// syntax before the library is handed the file: a malformed value of each kind
// in each kind of HDU, behind a valid primary HDU, is refused with the HDU, the
// keyword and the reason whichever HDU is loaded, and the library never sees the
// file. The marked values made CFITSIO abort the process or read outside its
// buffers. A camera's own keyword is left alone, whatever its value, and a value
// at the edge of its type (the least 32-bit integer as a null value) reads.
TEST(FITSHostileFile, MalformedValuesAreRefusedBeforeTheLibrarySeesTheFile) {
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        std::function<bool(const std::filesystem::path&)> write;
        const char* keyword;
        std::string card;
        const char* reason;
    };
    const Case cases[] = {
        // An image extension.
        {"an unclosed extension name", writeWithImageExtension, "XTENSION", "XTENSION= 'IMAGE   ",
         "a malformed card of XTENSION: its string is not closed"},
        {"a scale that is no number", writeWithImageExtension, "BZERO",
         "BZERO   = (0, 1                                  )",
         "a malformed card of BZERO: (0, is no number"},
        {"a null value beyond 64 bits", writeWithImageExtension, "BLANK",
         "BLANK   = 99999999999999999999",
         "a malformed card of BLANK: 99999999999999999999 does not fit a 64-bit integer"},
        {"a logical of another letter", writeWithImageExtension, "EXTEND",
         "EXTEND  =                    Y", "a malformed card of EXTEND: Y is neither T nor F"},
        // A binary table.
        {"an unclosed column name", writeWithTable, "TTYPE1", "TTYPE1  = 'ID",
         "a malformed card of TTYPE1: its string is not closed"},
        {"a column scale that is no number", writeWithTable, "TSCAL2",
         "TSCAL2  = (                                     )",
         "a malformed card of TSCAL2: ( is no number"},
        {"a column null value beyond 64 bits", writeWithTable, "TNULL1",
         "TNULL1  = -99999999999999999999",
         "a malformed card of TNULL1: -9999999999999999999... does not fit a 64-bit integer"},
        {"a compression flag of another letter", writeWithTable, "TUNIT2",
         "ZIMAGE  =                    1", "a malformed card of ZIMAGE: 1 is neither T nor F"},
        // A tile-compressed image.
        {"a parameter of a single parenthesis (aborted)", writeRiceExtension, "ZVAL2",
         "ZVAL2   = (                                           )",
         "a malformed card of ZVAL2: ( is no integer"},
        {"an unclosed compression name", writeRiceExtension, "ZCMPTYPE", "ZCMPTYPE= 'RICE_1",
         "a malformed card of ZCMPTYPE: its string is not closed"},
        {"a ZBITPIX beyond 32 bits", writeRiceExtension, "ZBITPIX",
         "ZBITPIX =           4294967312",
         "a malformed card of ZBITPIX: 4294967312 does not fit a 32-bit integer"},
        {"a quoted compression flag", writeRiceExtension, "ZIMAGE", "ZIMAGE  = 'T'",
         "a malformed card of ZIMAGE: 'T' is neither T nor F"},
        {"a null value of a single parenthesis", writeRiceExtensionWithNull, "ZBLANK",
         "ZBLANK  = (", "a malformed card of ZBLANK: ( is no integer"},
        // The library reads an image's BLANK into 32 bits when it decodes tiles.
        {"a null value beyond 32 bits", writeRiceExtension, "OBSERVER",
         "BLANK   =           2147483648",
         "a malformed card of BLANK: 2147483648 does not fit a 32-bit integer"},
        {"an unclosed parameter name (aborted)", writeHcompressExtension, "ZNAME1",
         "ZNAME1  = 'SCALE", "a malformed card of ZNAME1: its string is not closed"},
        {"a scale beyond a float", writeHcompressExtension, "ZVAL1",
         "ZVAL1   =                1E39", "a malformed card of ZVAL1: 1E39 does not fit a float"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto path = folder / "hostile.fits";
        std::filesystem::remove(path);
        ASSERT_TRUE(test.write(path));
        // As written, with an odd card of the camera's own in the extension, the
        // file reads, the library moving to every HDU.
        ASSERT_TRUE(addKeys(path, {"OBSERVER= 'me' and (more) 'text"}));
        {
            LogCapture log;
            const auto image = FITSImage::withPath(path.string());
            ASSERT_TRUE(image) << log.lines().front();
            ASSERT_EQ(image->hduTypes().size(), 2u);
        }
        const std::string extension = path.string() + "[1]";

        ASSERT_TRUE(replaceLastCard(path, test.keyword, test.card));
        expectRefused({imageLoad(path.string()), imageLoad(extension), tableLoad(extension)},
                      std::string("header of HDU 1: ") + test.reason);
    }
}

// CFITSIO's Rice coder for 2-byte samples.
extern "C" int fits_rcomp_short(short a[], int nx, unsigned char* c, int clen, int nblock);

namespace {

// `count` samples of 16 bits, coded by CFITSIO's Rice coder in blocks of 32.
// The samples jump about, so that their blocks hold whole differences.
std::string riceCoded(int count) {
    std::vector<short> samples(static_cast<size_t>(count));
    for (size_t index = 0; index < samples.size(); ++index) {
        samples[index] = static_cast<short>(index % 2 == 0 ? 30000 - index : -30000 + index);
    }
    std::string out(static_cast<size_t>(count) * 4 + 64, '\0');
    const int length =
        fits_rcomp_short(samples.data(), count, reinterpret_cast<unsigned char*>(out.data()),
                         static_cast<int>(out.size()), 32);
    out.resize(static_cast<size_t>(std::max(length, 0)));
    return out;
}

// A 16 x 4 image of the ZBITPIX in tiles of one row, every tile the gzip member
// of `sampleBytes` bytes a pixel, except the last, of `lastBytes`; in the
// COMPRESSED_DATA column, or in GZIP_COMPRESSED_DATA; quantised (ZSCALE and ZZERO
// columns) or not.
fitstest::RawCompressedImage gzipRows(int bitpix, int sampleBytes, bool quantised, bool gzipColumn,
                                      int64_t lastBytes) {
    std::vector<std::string> rows(4);
    for (size_t row = 0; row < rows.size(); ++row) {
        const int64_t bytes = row + 1 == rows.size() ? lastBytes : 16 * sampleBytes;
        rows[row] = gzipMember(std::string(static_cast<size_t>(bytes), static_cast<char>(row)));
    }
    fitstest::RawCompressedImage image;
    image.compression = "GZIP_1";
    image.bitpix = bitpix;
    image.axes = {16, 4};
    image.tile = {16, 1};
    image.scaled = quantised;
    if (gzipColumn) {
        image.tiles.assign(4, "");
        image.gzipped = rows;
    } else {
        image.tiles = rows;
    }
    return image;
}

}  // namespace

// Each tile holds exactly its pixels where CFITSIO decodes it: a gzip tile
// inflates to the bytes of its pixels at the width the library takes for the
// image's ZBITPIX and quantisation (or, in 8- and 16-bit images, as 32-bit
// integers), Rice codes decode to its pixels and end in
// its last byte, uncompressed samples are one a pixel and within what is left of
// the heap. A byte more or less is refused before the library decodes the
// tile; the library took the bytes for samples of another type (and read
// through a null pointer for the short lossless 64-bit tiles).
TEST(FITSHostileTiles, TilesThatDoNotHoldExactlyTheirPixelsAreRefused) {
    TemporaryDirectory folder;
    const auto path = folder / "tiles.fits";
    struct Kind {
        const char* name;
        int bitpix;
        int sampleBytes;
        bool quantised;
        bool gzipColumn;
    };
    const Kind kinds[] = {
        {"8-bit", 8, 1, false, false},
        {"8-bit as 32-bit integers", 8, 4, false, false},
        {"16-bit", 16, 2, false, false},
        {"16-bit as 32-bit integers", 16, 4, false, false},
        {"32-bit", 32, 4, false, false},
        {"quantised float", -32, 4, true, false},
        {"quantised double", -64, 4, true, false},
        {"lossless float", -32, 4, false, false},
        {"lossless double", -64, 8, false, false},
        {"lossless float in GZIP_COMPRESSED_DATA", -32, 4, true, true},
        {"lossless double in GZIP_COMPRESSED_DATA", -64, 8, true, true},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const int64_t exact = 16 * kind.sampleBytes;
        const std::string column = kind.gzipColumn ? "GZIP_COMPRESSED_DATA" : "COMPRESSED_DATA";
        fitstest::writeRawCompressed(
            path, gzipRows(kind.bitpix, kind.sampleBytes, kind.quantised, kind.gzipColumn, exact));

        // 8- and 16-bit samples may also be 32-bit integers, which the library
        // converts: 1 or 2 bytes a pixel, or 4.
        const bool narrow = kind.bitpix == 8 || kind.bitpix == 16;
        const std::string sizes =
            narrow ? std::to_string(16 * kind.bitpix / 8) + " or 64" : std::to_string(exact);
        const int64_t most = narrow ? 64 : exact;
        const auto reasonFor = [&](int64_t bytes) {
            return "tile 4: " + column + ": inflates to " +
                   (bytes > most
                        ? "more than " + std::to_string(most) + " bytes"
                        : std::to_string(bytes) + " bytes, not the " + sizes + " of its pixels");
        };
        std::vector<int64_t> wrong{exact - 1, exact + 1};
        if (kind.sampleBytes == 8) {
            // Half the bytes: samples of 4 bytes, which the library takes for
            // floats (and, lossless in GZIP_COMPRESSED_DATA, reads through a null
            // pointer).
            wrong.push_back(exact / 2);
        }
        // The exact file reads; each other one is refused.
        std::vector<std::function<bool()>> loads{imageLoad(path.string() + "[1]")};
        for (const int64_t bytes : wrong) {
            const auto other = folder / ("tiles" + std::to_string(bytes) + ".fits");
            fitstest::writeRawCompressed(other, gzipRows(kind.bitpix, kind.sampleBytes,
                                                         kind.quantised, kind.gzipColumn, bytes));
            loads.push_back(imageLoad(other.string() + "[1]"));
        }
        const std::vector<fitstest::ChildLoad> children = fitstest::loadEachInChild(loads);
        ASSERT_EQ(children[0].fault, "");
        EXPECT_TRUE(children[0].loaded) << children[0].firstLine();
        for (size_t index = 0; index < wrong.size(); ++index) {
            SCOPED_TRACE(wrong[index]);
            expectRefusal(children[index + 1], reasonFor(wrong[index]), Refused::beforeDecoding);
        }
    }

    // Rice codes of one pixel fewer than the tile's run past its bytes; those of
    // one more end before its last byte.
    {
        fitstest::RawCompressedImage image;
        image.compression = "RICE_1";
        image.axes = {16, 4};
        image.tile = {16, 1};
        image.cards = {"ZNAME1  = 'BLOCKSIZE'", fitstest::numberCard("ZVAL1", 32),
                       "ZNAME2  = 'BYTEPIX'", fitstest::numberCard("ZVAL2", 2)};
        image.tiles.assign(4, riceCoded(16));
        fitstest::writeRawCompressed(path, image);
        const auto fewer = folder / "fewer.fits";
        const auto more = folder / "more.fits";
        image.tiles[3] = riceCoded(15);
        const size_t fewerBytes = image.tiles[3].size();
        fitstest::writeRawCompressed(fewer, image);
        image.tiles[3] = riceCoded(17);
        const size_t moreBytes = image.tiles[3].size();
        fitstest::writeRawCompressed(more, image);
        const auto children = fitstest::loadEachInChild({imageLoad(path.string() + "[1]"),
                                                         imageLoad(fewer.string() + "[1]"),
                                                         imageLoad(more.string() + "[1]")});
        ASSERT_EQ(children[0].fault, "");
        EXPECT_TRUE(children[0].loaded) << children[0].firstLine();
        expectRefusal(children[1],
                      "tile 4: its codes run past its " + std::to_string(fewerBytes) + " bytes",
                      Refused::beforeDecoding);
        expectRefusal(children[2],
                      "tile 4: its codes end after " + std::to_string(moreBytes - 2) + " of its " +
                          std::to_string(moreBytes) + " bytes",
                      Refused::beforeDecoding);
    }

    // The last tile's 16 uncompressed samples of 2 bytes lie inside the heap, but
    // reach back into the bytes of the tile before it: fewer than their 32 bytes
    // are left of the heap (20), more than their count.
    {
        const std::string row = gzipMember(std::string(32, '\1'));
        fitstest::RawCompressedImage image;
        image.axes = {16, 4};
        image.tile = {16, 1};
        image.tiles = {row, row, row, ""};
        image.uncompressed = {{}, {}, {}, std::vector<short>(16, 3)};
        fitstest::writeRawCompressed(path, image);
        const auto overlapping = folder / "overlapping.fits";
        fitstest::writeRawCompressed(overlapping, image);
        const int64_t heap = 3 * std::ssize(row) + 32;
        ASSERT_TRUE(fitstest::setCardValue(overlapping, "PCOUNT", std::to_string(heap - 12)));
        ASSERT_TRUE(editBytes(overlapping, [&](std::string& bytes) {
            // The last row's UNCOMPRESSED_DATA offset: after the two headers, three
            // rows of two descriptors, and its count.
            const size_t at = 2 * 2880 + 3 * 16 + 8 + 4;
            const int64_t offset = 3 * std::ssize(row) - 12;
            for (int shift = 0; shift < 4; ++shift) {
                bytes[at + 3 - shift] = static_cast<char>((offset >> (8 * shift)) & 0xff);
            }
        }));
        const auto children = fitstest::loadEachInChild(
            {imageLoad(path.string() + "[1]"), imageLoad(overlapping.string() + "[1]")});
        ASSERT_EQ(children[0].fault, "");
        EXPECT_TRUE(children[0].loaded) << children[0].firstLine();
        expectRefusal(children[1],
                      "tile 4: with the tiles before it, more bytes than the heap holds",
                      Refused::beforeDecoding);
    }
}

namespace {

// The 16-bit samples the reader makes of the samples CFITSIO decodes: integers
// of up to 16 bits truncated and kept inside 0..65535, deeper ones rescaled
// from the darkest finite sample (0) to the brightest (65535).
std::vector<uint16_t> expectedSamples(const std::vector<double>& decoded, int bitpix) {
    std::vector<uint16_t> out;
    out.reserve(decoded.size());
    if (std::abs(bitpix) <= 16) {
        for (const double sample : decoded) {
            out.push_back(!(sample > 0)     ? 0
                          : sample >= 65535 ? 65535
                                            : static_cast<uint16_t>(sample));
        }
        return out;
    }
    double min = std::numeric_limits<double>::infinity();
    double max = -min;
    for (const double sample : decoded) {
        if (std::isfinite(sample)) {
            min = std::min(min, sample);
            max = std::max(max, sample);
        }
    }
    const double step = (max - min) / 65535;
    for (const double sample : decoded) {
        const double scaled = (sample - min) / step;
        out.push_back(!(scaled > 0) ? 0 : scaled >= 65535 ? 65535 : static_cast<uint16_t>(scaled));
    }
    return out;
}

}  // namespace

// Images that CFITSIO's own writer compresses read as CFITSIO itself reads them:
// every BITPIX, GZIP_1, GZIP_2 and RICE_1, partial tiles at the far edges and
// tiles larger than the image and images of one tile, negative samples in the
// last tile (clipped, with one log line saying so), floating-point samples
// quantised with and without dithering or kept as they are. None is refused.
TEST(FITSTileDecoding, ImagesTheLibraryWritesReadAsItReadsThem) {
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        int compression;
        int bitpix;
        std::vector<long> tile;
        float quantizeLevel = 4;
        int quantizeMethod = 0;
    };
    const Case cases[] = {
        {"8-bit gzip, partial tiles", GZIP_1, BYTE_IMG, {16, 8}},
        {"signed 8-bit gzip", GZIP_1, SBYTE_IMG, {37, 1}},
        {"signed 8-bit shuffled gzip, tiles larger than the image", GZIP_2, SBYTE_IMG, {64, 64}},
        {"signed 8-bit Rice", RICE_1, SBYTE_IMG, {16, 8}},
        {"16-bit gzip, tiles larger than the image", GZIP_1, SHORT_IMG, {40, 30}},
        {"16-bit shuffled gzip, partial tiles", GZIP_2, SHORT_IMG, {10, 10}},
        {"16-bit Rice, tiles larger than the image", RICE_1, SHORT_IMG, {100, 100}},
        {"32-bit gzip", GZIP_1, LONG_IMG, {37, 1}},
        {"32-bit shuffled gzip, tiles larger than the image", GZIP_2, LONG_IMG, {50, 5}},
        {"32-bit Rice, partial tiles", RICE_1, LONG_IMG, {8, 8}},
        {"float gzip, kept", GZIP_1, FLOAT_IMG, {37, 1}, 0},
        {"float shuffled gzip, dithered", GZIP_2, FLOAT_IMG, {16, 8}, 4, SUBTRACTIVE_DITHER_1},
        {"float Rice, not dithered", RICE_1, FLOAT_IMG, {37, 1}, 4, NO_DITHER},
        {"float Rice, dithered but zeros, tiles larger than the image",
         RICE_1,
         FLOAT_IMG,
         {40, 40},
         4,
         SUBTRACTIVE_DITHER_2},
        {"double gzip, kept, tiles larger than the image", GZIP_1, DOUBLE_IMG, {64, 32}, 0},
        {"double shuffled gzip, kept", GZIP_2, DOUBLE_IMG, {16, 8}, 0},
        {"double gzip, not dithered", GZIP_1, DOUBLE_IMG, {37, 1}, 4, NO_DITHER},
        {"double Rice, dithered", RICE_1, DOUBLE_IMG, {37, 3}, 4, SUBTRACTIVE_DITHER_1},
        {"16-bit Rice, one tile", RICE_1, SHORT_IMG, {37, 23}},
        {"float gzip, one tile", GZIP_1, FLOAT_IMG, {37, 23}},
        {"float Rice, one tile", RICE_1, FLOAT_IMG, {37, 23}},
        {"double gzip, one tile", GZIP_1, DOUBLE_IMG, {37, 23}},
        {"double Rice, one tile", RICE_1, DOUBLE_IMG, {37, 23}},
    };
    const std::vector<long> axes{37, 23};
    for (const Case& kind : cases) {
        SCOPED_TRACE(kind.name);
        // Noise over a slope; the last tile's samples negative in integer images
        // that have a sign.
        std::vector<double> samples(37 * 23);
        uint32_t state = 11;
        for (size_t index = 0; index < samples.size(); ++index) {
            state = state * 1664525u + 1013904223u;
            const double value = static_cast<double>(index % 41 + (state >> 28));
            const bool last = index + 3 * 37 >= samples.size() && kind.bitpix != BYTE_IMG;
            const bool eightBit = kind.bitpix == BYTE_IMG || kind.bitpix == SBYTE_IMG;
            samples[index] = kind.bitpix < 0 ? (value - 20) * 1.37
                             : last          ? -value
                             : eightBit      ? value
                                             : value * 300;
        }
        const auto path = folder / "written.fits";
        std::filesystem::remove(path);
        ASSERT_TRUE(fitstest::writeCompressed(path, kind.compression, kind.bitpix, axes, kind.tile,
                                              samples, kind.quantizeLevel, kind.quantizeMethod));
        const auto decoded = fitstest::decodedSamples(path);
        ASSERT_EQ(decoded.size(), samples.size());

        LogCapture log;
        const auto image = FITSImage::withPath(path.string() + "[1]");
        ASSERT_TRUE(image) << (log.lines().empty() ? "" : log.lines()[0]);
        const int bitpix = kind.bitpix == SBYTE_IMG ? BYTE_IMG : kind.bitpix;
        EXPECT_EQ(image->depth(), bitpix);
        EXPECT_EQ(fitstest::samplesOf(image->gray(), image->pixelCount()),
                  expectedSamples(decoded, bitpix));
        const bool negative =
            std::any_of(decoded.begin(), decoded.end(), [](double sample) { return sample < 0; });
        EXPECT_EQ(log.lines().size(), negative && bitpix > 0 && bitpix <= 16 ? 1u : 0u);
    }
}

namespace {

// The big-endian bytes of the samples, each `width` bytes wide (integers, or
// IEEE floats of 4 or 8 bytes when `real`), shuffled for GZIP_2: all first bytes,
// then all second ones, and so on.
std::string sampleBytes(const std::vector<double>& samples, int width, bool real, bool shuffled) {
    std::string bytes;
    for (const double sample : samples) {
        uint64_t bits = 0;
        if (real && width == 4) {
            const float single = static_cast<float>(sample);
            uint32_t word = 0;
            std::memcpy(&word, &single, sizeof word);
            bits = word;
        } else if (real) {
            std::memcpy(&bits, &sample, sizeof bits);
        } else {
            bits = static_cast<uint64_t>(static_cast<int64_t>(sample));
        }
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
            bytes += static_cast<char>((bits >> shift) & 0xff);
        }
    }
    if (!shuffled) {
        return bytes;
    }
    std::string out(bytes.size(), '\0');
    for (size_t sample = 0; sample < samples.size(); ++sample) {
        for (size_t byte = 0; byte < static_cast<size_t>(width); ++byte) {
            out[byte * samples.size() + sample] = bytes[sample * static_cast<size_t>(width) + byte];
        }
    }
    return out;
}

}  // namespace

// Tile-compressed images that other writers make and CFITSIO reads read as it
// reads them, none refused: gzip tiles of 8- and 16-bit images that hold 32-bit
// integers (which the library converts), and floating-point samples kept as they
// are with ZSCALE and ZZERO keywords (one scale for every tile, which the library
// applies to the kept samples; it does not take them for quantised ones).
TEST(FITSTileDecoding, TilesOfOtherWritersReadAsTheLibraryReadsThem) {
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        std::string compression;
        int bitpix;
        int sampleWidth;  // bytes a sample in the tiles
    };
    const Case cases[] = {
        {"8-bit gzip of 32-bit integers", "GZIP_1", 8, 4},
        {"8-bit shuffled gzip of 32-bit integers", "GZIP_2", 8, 4},
        {"16-bit gzip of 32-bit integers", "GZIP_1", 16, 4},
        {"16-bit shuffled gzip of 32-bit integers", "GZIP_2", 16, 4},
        {"double gzip, kept, scaled by keywords", "GZIP_1", -64, 8},
        {"float shuffled gzip, kept, scaled by keywords", "GZIP_2", -32, 4},
    };
    const long long width = 37;
    const long long height = 23;
    const long long tileWidth = 16;
    const long long tileHeight = 8;
    const double scale = 0.25;
    const double zero = 100.5;
    for (const Case& kind : cases) {
        SCOPED_TRACE(kind.name);
        // A slope with noise, negative in the last rows of 16-bit images; floats
        // that the scale keeps exact.
        std::vector<double> samples(static_cast<size_t>(width * height));
        uint32_t state = 5;
        for (size_t index = 0; index < samples.size(); ++index) {
            state = state * 1664525u + 1013904223u;
            const double value = static_cast<double>(index % 41 + (state >> 28));
            const bool last = index + 3 * width >= samples.size();
            samples[index] = kind.bitpix < 0    ? (value - 20) * 1.5
                             : kind.bitpix == 8 ? value * 4
                             : last             ? -value * 300
                                                : value * 700;
        }
        fitstest::RawCompressedImage image;
        image.compression = kind.compression;
        image.bitpix = kind.bitpix;
        image.axes = {width, height};
        image.tile = {tileWidth, tileHeight};
        if (kind.bitpix < 0) {
            image.cards = {"ZSCALE  =                 0.25", "ZZERO   =                100.5"};
        }
        // Tiles in table order, partial ones at the far edges.
        for (long long top = 0; top < height; top += tileHeight) {
            for (long long left = 0; left < width; left += tileWidth) {
                std::vector<double> tile;
                for (long long y = top; y < std::min(top + tileHeight, height); ++y) {
                    for (long long x = left; x < std::min(left + tileWidth, width); ++x) {
                        tile.push_back(samples[static_cast<size_t>(y * width + x)]);
                    }
                }
                image.tiles.push_back(gzipMember(sampleBytes(
                    tile, kind.sampleWidth, kind.bitpix < 0, kind.compression == "GZIP_2")));
            }
        }
        const auto path = folder / "other.fits";
        fitstest::writeRawCompressed(path, image);
        // The library's own reading: the samples, the floating-point ones scaled.
        const auto decoded = fitstest::decodedSamples(path);
        ASSERT_EQ(decoded.size(), samples.size());
        for (size_t index = 0; index < samples.size(); ++index) {
            ASSERT_EQ(decoded[index],
                      kind.bitpix < 0 ? samples[index] * scale + zero : samples[index])
                << index;
        }

        LogCapture log;
        const auto read = FITSImage::withPath(path.string() + "[1]");
        EXPECT_TRUE(read) << (log.lines().empty() ? "" : log.lines()[0]);
        if (!read) {
            continue;
        }
        EXPECT_EQ(read->depth(), kind.bitpix);
        EXPECT_EQ(fitstest::samplesOf(read->gray(), read->pixelCount()),
                  expectedSamples(decoded, kind.bitpix));
        EXPECT_EQ(log.lines().size(), kind.bitpix == 16 ? 1u : 0u);
    }
}

// A file whose headers declare more data than follows them is refused as
// truncated before the library is handed it, so before any pixel buffer is
// allocated: a 5,760-byte file that declares a cube of 600 MB costs what a small
// file costs, gzip-compressed or not, whichever HDU is loaded and by which
// reader. The cut files were read as far as their data went (the cube made the
// loader allocate its planes in full first).
TEST(FITSHostileFile, FilesWhoseDataRunsPastTheirEndAreRefusedAsTruncated) {
    TemporaryDirectory folder;
    constexpr long kMostGrowthKilobytes = 64 * 1024;
    // The file as written, with its last block cut off.
    const auto cut = [](std::function<bool(const std::filesystem::path&)> write) {
        return [write](const std::filesystem::path& path) {
            if (!write(path)) {
                return false;
            }
            std::filesystem::resize_file(path, std::filesystem::file_size(path) - 2880);
            return true;
        };
    };
    const auto cube = [](const std::filesystem::path& path) {
        fitstest::writeRaw(path, imageCards({10000, 10000, 3}), 2880);
        return true;
    };
    struct Case {
        const char* name;
        std::function<bool(const std::filesystem::path&)> write;
        const char* reason;
    };
    const Case cases[] = {
        {"a cube of 600 MB in 5,760 bytes", cube,
         "primary header: the file is truncated: its data needs 600000000 bytes, 2880 follow"},
        {"the same, gzip-compressed",
         [&](const std::filesystem::path& path) {
             const auto plain = folder / "cube.fits";
             cube(plain);
             std::ofstream(path, std::ios::binary) << gzipMember(fileBytes(plain));
             return true;
         },
         "primary header: the file is truncated: its data needs 600000000 bytes, 2880 follow"},
        {"an image extension cut short", cut(writeWithImageExtension),
         "header of HDU 1: the file is truncated: its data needs 12 bytes, 0 follow"},
        {"a table cut short", cut([](const std::filesystem::path& path) {
             return fitstest::writeImage(path, USHORT_IMG, {2, 2}, {1, 2, 3, 4}) &&
                    fitstest::appendTable(path, 10);
         }),
         "header of HDU 1: the file is truncated: its data needs 200 bytes, 0 follow"},
        {"a tile-compressed image cut short", cut(writeRiceExtension),
         "header of HDU 1: the file is truncated: its data needs"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto path = folder / "cut.fits";
        std::filesystem::remove(path);
        ASSERT_TRUE(test.write(path));
        const std::string extension = path.string() + "[1]";
        // One child for the three: each load's growth is beyond the peak the
        // loads before it raised, each of them held below the bound too.
        for (const fitstest::ChildLoad& child : fitstest::loadEachInChild(
                 {imageLoad(path.string()), imageLoad(extension), tableLoad(extension)})) {
            ASSERT_EQ(child.fault, "");
            EXPECT_FALSE(child.loaded);
            ASSERT_EQ(child.log.size(), 1u);
            EXPECT_NE(child.firstLine().find(std::string("refused: ") + test.reason),
                      std::string::npos)
                << child.firstLine();
            EXPECT_EQ(child.opened, 0u) << "the file was handed to CFITSIO";
            EXPECT_LT(child.peakGrowthKilobytes, kMostGrowthKilobytes);
        }
    }

    // All the data and no more, without the padding of its last block: nothing
    // is missing that the header declares, and the library's own reading decides.
    const auto unpadded = folder / "unpadded.fits";
    fitstest::writeRaw(unpadded, imageCards({10, 10}), 200);
    LogCapture log;
    EXPECT_FALSE(FITSImage::withPath(unpadded.string()));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("cannot read the pixels")) << log.lines()[0];
}
