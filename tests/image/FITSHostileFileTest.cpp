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

std::string integerCard(const std::string& keyword, long long value) {
    std::string text = keyword;
    text.resize(8, ' ');
    const std::string number = std::to_string(value);
    return text + "= " + std::string(20 - number.size(), ' ') + number;
}

// Header cards of an image with these axes, ready for fitstest::writeRaw.
std::vector<std::string> imageCards(const std::vector<long long>& axes, bool primary = true) {
    std::vector<std::string> cards{
        primary ? "SIMPLE  =                    T" : "XTENSION= 'IMAGE   '",
        integerCard("BITPIX", 16), integerCard("NAXIS", std::ssize(axes))};
    for (size_t axis = 0; axis < axes.size(); ++axis) {
        cards.push_back(integerCard("NAXIS" + std::to_string(axis + 1), axes[axis]));
    }
    if (!primary) {
        cards.push_back(integerCard("PCOUNT", 0));
        cards.push_back(integerCard("GCOUNT", 1));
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
    twoDuplicates.insert(twoDuplicates.end() - 1, integerCard("NAXIS1", 40000));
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
