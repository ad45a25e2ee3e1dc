// Files nobody here wrote: out-of-range compressed data, headers whose counts
// CFITSIO trusts, compressed files that inflate without bound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <functional>

#include "image/FITSFile.h"
#include "image/FITSImage.h"
#include "image/FITSTable.h"
#include "support/Log.h"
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

// One gzip member holding the bytes.
std::string gzipMember(const std::string& bytes) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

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

}  // namespace

// Samples outside 0..65535 are clipped in every tile; CFITSIO alone stops at the
// first tile that overflows and leaves the later rows empty.
TEST(FITSHostileFile, OutOfRangeSamplesAreClippedInEveryTile) {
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
        for (const char* suffix : {"", "[1]"}) {
            LogCapture log;
            EXPECT_FALSE(FITSImage::withPath(path.string() + suffix));
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_TRUE(log.contains("refused")) << log.lines()[0];
            EXPECT_TRUE(log.contains(test.reason)) << log.lines()[0];
        }
        LogCapture log;
        EXPECT_EQ(FITSTable::withPath(path.string() + "[1]")->columnCount(), 0);
        EXPECT_TRUE(log.contains(test.reason));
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
TEST(FITSHostileFile, CompressedFilesInflateWithinTheLimit) {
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
TEST(FITSHostileFile, CompressedTilesTheLibraryCannotSurviveAreRefused) {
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
                         "tile 3: COMPRESSED_DATA: inflates to more than 32 bytes"});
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
        auto image = rowTiles("GZIP_1", {gzipMember(shortBytes(std::vector<short>(64, 1)))});
        image.tile = {32, 4};
        cases.push_back({"tiles larger than the image", image,
                         "tiles of 32 pixels along axis 1 are larger than the image's 16"});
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
        auto image = rowTiles("GZIP_1", gzipRows);
        image.compressedForm = "1PI";
        cases.push_back({"compressed data of 16-bit numbers", image,
                         "column COMPRESSED_DATA is not an array of bytes"});
    }

    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto path = folder / "hostile.fits";
        fitstest::writeRawCompressed(path, test.image);
        if (test.edit) {
            ASSERT_TRUE(editBytes(path, test.edit));
        }
        LogCapture log;
        EXPECT_FALSE(FITSImage::withPath(path.string() + "[1]"));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains("refused")) << log.lines()[0];
        EXPECT_TRUE(log.contains(test.reason)) << log.lines()[0];
    }
}

// Tile-compressed images read as CFITSIO decodes them, whatever their tiles:
// partial tiles at the far edges, tiles across planes of a cube of which only
// three planes are read, every block kind of Rice codes, floating-point samples
// quantised or kept, and flat tiles that cannot be quantised gzipped beside Rice
// ones.
TEST(FITSHostileFile, ValidCompressedImagesLoadAsTheLibraryDecodesThem) {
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
