/*
 * Reads FITS files through FITSImage::withPath and checks the planes, header cards, HDU list,
 * depth, Bayer offsets and failure reporting that result. Each test builds its files in a
 * temporary directory, using the fitstest helpers or direct CFITSIO calls. Where the shared data
 * or astropy is available, astropy reads the same file and its shape, cards and samples serve as
 * the reference. The tests expect depth to be 16 for a 16-bit gray image, 48 for three 16-bit
 * planes, BITPIX itself for deep data, and three times BITPIX for a deep cube.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "image/FITSImage.h"
#include "support/Log.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

// Trims only trailing spaces, so that header cards with trailing space padding compare equal to
// the reference cards. On an all-space string find_last_not_of returns npos, npos + 1 wraps to 0,
// and the whole string is erased.
std::string withoutTrailingSpaces(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

TEST(FITSImageFile, RealSkyImageReadsAsAstropyReadsIt) {
    // The real sky image comes from shared test data outside the repository, so the test is
    // skipped rather than failed when that data is absent.
    if (testDataDirectory().empty()) {
        GTEST_SKIP() << "the shared test data is not beside this checkout";
    }
    const auto path = testDataDirectory() / "field-256.fits";
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    TemporaryDirectory scratch;

    const auto image = FITSImage::withPath(path.string());
    ASSERT_TRUE(image);
    const auto reference = fitstest::readWithAstropy(path, 0, scratch.path());
    ASSERT_TRUE(reference.ok) << reference.output;

    EXPECT_EQ(image->width(), 256);
    EXPECT_EQ(image->height(), 256);
    EXPECT_EQ(reference.shape, (std::vector<long>{256, 256}));
    EXPECT_EQ(image->depth(), 16);
    EXPECT_EQ(image->path(), path.string());
    // A single HDU, of type 0, which is CFITSIO's number for an image.
    EXPECT_EQ(image->hduTypes(), std::vector<int>{0});
    // A two-axis image fills only the gray plane, so the colour plane pointers are null.
    EXPECT_EQ(image->red(), nullptr);

    std::vector<std::string> cards;
    for (const auto& card : image->header()) {
        cards.push_back(withoutTrailingSpaces(card));
    }
    EXPECT_EQ(cards, reference.cards);
    EXPECT_EQ(fitstest::samplesOf(image->gray(), image->pixelCount()), reference.samples);
}

TEST(FITSImageFile, DeepDataIsRescaledToTheFullRange) {
    TemporaryDirectory folder;
    // With a minimum of -1000 and a maximum of 7000 the step is 8000 / 65535 ≈ 0.12207. A sample
    // of 250 then gives 1250 / 0.12207 ≈ 10239.8, which truncates to 10239.
    const std::vector<double> samples{-1000, 0, 250, 1000, 3000, 7000};
    struct Case {
        int bitpix;
        double depth;
    };
    for (const Case& kind : {Case{-32, -32}, Case{32, 32}, Case{-64, -64}, Case{64, 64}}) {
        SCOPED_TRACE(kind.bitpix);
        const auto path = folder / ("deep" + std::to_string(kind.bitpix) + ".fits");
        ASSERT_TRUE(fitstest::writeImage(path, kind.bitpix, {3, 2}, samples));
        const auto image = FITSImage::withPath(path.string());
        ASSERT_TRUE(image);
        // For deep data the depth is the BITPIX value itself, negative for floating-point samples.
        EXPECT_EQ(image->depth(), kind.depth);
        // trunc((v - min) / ((max - min) / 65535))
        EXPECT_EQ(fitstest::samplesOf(image->gray(), 6),
                  (std::vector<uint16_t>{0, 8191, 10239, 16383, 32767, 65535}));
        const auto reference = fitstest::readWithAstropy(path, 0, folder.path());
        ASSERT_TRUE(reference.ok) << reference.output;
        EXPECT_EQ(fitstest::samplesOf(image->gray(), 6), reference.samples);
    }
}

TEST(FITSImageFile, DeepDataEdgeCases) {
    TemporaryDirectory folder;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> samples;
        std::vector<uint16_t> expected;
    };
    // NaN is ignored, and the minimum and maximum come only from finite samples. Here 10 maps to 0
    // and 20 to 65535, -inf clamps to 0 and +inf to 65535. A zero range, or no finite sample at
    // all, leaves every output at 0.
    const Case cases[] = {
        {"all equal", {5, 5, 5, 5}, {0, 0, 0, 0}},
        {"blank samples", {nan, 10, 20, nan}, {0, 0, 65535, 0}},
        {"infinities", {-inf, 10, 20, inf}, {0, 0, 65535, 65535}},
        {"nothing finite", {nan, nan, inf, nan}, {0, 0, 0, 0}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto path = folder / (std::string(test.name) + ".fits");
        ASSERT_TRUE(fitstest::writeImage(path, -32, {2, 2}, test.samples));
        const auto image = FITSImage::withPath(path.string());
        ASSERT_TRUE(image);
        EXPECT_EQ(fitstest::samplesOf(image->gray(), 4), test.expected);
    }
}

// The third axis holds the planes: plane 0 becomes red, plane 1 green and plane 2 blue. Plane
// values are 10000 apart so that each plane can be told apart.
TEST(FITSImageFile, ThreeAxesReadAsColour) {
    TemporaryDirectory folder;
    std::vector<double> cube;
    for (int plane = 0; plane < 4; ++plane) {
        for (int index = 0; index < 6; ++index) {
            cube.push_back(plane * 10000 + index);
        }
    }
    const auto path = folder / "cube.fits";
    ASSERT_TRUE(fitstest::writeImage(path, USHORT_IMG, {3, 2, 4}, cube));
    const auto image = FITSImage::withPath(path.string());
    ASSERT_TRUE(image);
    // 48 bits, from three 16-bit planes.
    EXPECT_EQ(image->depth(), 48);
    EXPECT_EQ(image->gray(), nullptr);
    EXPECT_EQ(fitstest::samplesOf(image->red(), 6), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(fitstest::samplesOf(image->green(), 6),
              (std::vector<uint16_t>{10000, 10001, 10002, 10003, 10004, 10005}));
    EXPECT_EQ(fitstest::samplesOf(image->blue(), 6)[5], 20005);  // the fourth plane is not read

    // A cube of two planes: the blue plane stays at zero.
    const auto shortPath = folder / "two-planes.fits";
    ASSERT_TRUE(fitstest::writeImage(shortPath, USHORT_IMG, {3, 2, 2},
                                     std::vector<double>(cube.begin(), cube.begin() + 12)));
    const auto twoPlanes = FITSImage::withPath(shortPath.string());
    ASSERT_TRUE(twoPlanes);
    EXPECT_EQ(fitstest::samplesOf(twoPlanes->green(), 6)[0], 10000);
    EXPECT_EQ(fitstest::samplesOf(twoPlanes->blue(), 6), std::vector<uint16_t>(6, 0));

    // Deep cubes share one minimum and maximum over all three planes.
    const auto deepPath = folder / "deep-cube.fits";
    // With one minimum (0) and one maximum (200) across the cube, green's 100 gives trunc(100 /
    // (200 / 65535)) = trunc(32767.5) = 32767. The depth is 3 × -32 = -96.
    ASSERT_TRUE(fitstest::writeImage(deepPath, -32, {1, 1, 3}, {0, 100, 200}));
    const auto deep = FITSImage::withPath(deepPath.string());
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->depth(), -96);
    EXPECT_EQ(deep->red()[0], 0);
    EXPECT_EQ(deep->green()[0], 32767);
    EXPECT_EQ(deep->blue()[0], 65535);
}

TEST(FITSImageFile, HduListAndSuffix) {
    TemporaryDirectory folder;
    const auto path = folder / "multi.fits";
    ASSERT_TRUE(fitstest::writeImage(path, USHORT_IMG, {2, 2}, {1, 2, 3, 4}));
    ASSERT_TRUE(fitstest::appendTable(path, 10));
    {
        // One status value threads through every CFITSIO call. CFITSIO skips a call when the
        // status is already nonzero, so this single check at the end catches a failure at any
        // step.
        int status = 0;
        fitsfile* file = nullptr;
        fits_open_diskfile(&file, path.c_str(), READWRITE, &status);
        long axes[2] = {3, 1};
        fits_create_img(file, USHORT_IMG, 2, axes, &status);
        unsigned short samples[3] = {7, 8, 9};
        fits_write_img(file, TUSHORT, 1, 3, samples, &status);
        fits_close_file(file, &status);
        ASSERT_EQ(status, 0);
    }

    // Without a suffix the primary image is read, and all three HDUs are listed: image, table
    // (type 2), image.
    const auto whole = FITSImage::withPath(path.string());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->hduCount(), 3);
    EXPECT_EQ(whole->hduTypes(), (std::vector<int>{0, 2, 0}));
    EXPECT_EQ(fitstest::samplesOf(whole->gray(), 4), (std::vector<uint16_t>{1, 2, 3, 4}));

    // The bracket suffix selects extension 2, counting the primary as 0. The result then lists
    // only that HDU, and path() keeps the suffix.
    const auto second = FITSImage::withPath(path.string() + "[2]");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->width(), 3);
    EXPECT_EQ(second->height(), 1);
    EXPECT_EQ(fitstest::samplesOf(second->gray(), 3), (std::vector<uint16_t>{7, 8, 9}));
    EXPECT_EQ(second->hduCount(), 1);
    EXPECT_EQ(second->hduTypes(), std::vector<int>{0});
    EXPECT_EQ(second->path(), path.string() + "[2]");

    // The first extension is a table: no image, one log line.
    LogCapture log;
    EXPECT_FALSE(FITSImage::withPath(path.string() + "[1]"));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("no image"));
}

TEST(FITSImageFile, PrimaryWithoutPixelsListsTheFile) {
    TemporaryDirectory folder;
    const auto path = folder / "empty-primary.fits";
    // The primary header declares no pixels (NAXIS = 0), and no data bytes follow it.
    fitstest::writeRaw(path,
                       {"SIMPLE  =                    T", "BITPIX  =                    8",
                        "NAXIS   =                    0", "EXTEND  =                    T", "END"},
                       0);
    ASSERT_TRUE(fitstest::appendTable(path, 2));
    const auto image = FITSImage::withPath(path.string());
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->hasPlane());
    EXPECT_EQ(image->width(), 0);
    EXPECT_EQ(image->hduTypes(), (std::vector<int>{0, 2}));
    // Four cards, so the END card is not part of the header.
    EXPECT_EQ(image->header().size(), 4u);
}

// A Bayer offset is the whole number at the front of the card's text from its
// tenth column on (0 when there is none), whatever else the value holds: no
// such card refuses the frame, in a plain or a tile-compressed image.
TEST(FITSImageFile, BayerOffsetsAreTheNumberAtTheFrontOfTheValue) {
    TemporaryDirectory folder;
    struct Case {
        std::string x;
        std::string y;
        int offsetX;
        int offsetY;
    };
    const Case cases[] = {
        {"BAYOFFX =                    1", "YBAYROFF=                    0", 1, 0},
        {"XBAYROFF=                  0.0", "BAYOFFY =                  1.9", 0, 1},
        {"BAYOFFX = '1'", "YBAYROFF= '0' / quoted", 0, 0},
        {"BAYOFFXY= T", "BAYOFFYX=                    1 / a camera's own", 0, 1},
        {"XBAYROFF= 'one'", "YBAYROFF=              -1.5E3", 0, -1},
        {"BAYOFFX =          99999999999", "BAYOFFY = (1, 2)", std::numeric_limits<int>::max(), 0},
        {"BAYOFFX = --9223372036854775808", "YBAYROFF= +-1", 0, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.x + " | " + test.y);
        // Both files are removed so that each case is written from scratch.
        const auto plain = folder / "bayer.fits";
        std::filesystem::remove(plain);
        ASSERT_TRUE(
            fitstest::writeImage(plain, USHORT_IMG, {2, 2}, {1, 2, 3, 4}, {test.x, test.y}));
        const auto compressed = folder / "bayer-compressed.fits";
        std::filesystem::remove(compressed);
        // The compressed image is written with 2 × 1 tiles. Its Bayer cards are added afterwards
        // to HDU 2 (counted from 1), which the "[1]" suffix opens below.
        ASSERT_TRUE(
            fitstest::writeCompressed(compressed, RICE_1, SHORT_IMG, {2, 2}, {2, 1}, {1, 2, 3, 4}));
        {
            int status = 0;
            fitsfile* file = nullptr;
            fits_open_diskfile(&file, compressed.c_str(), READWRITE, &status);
            int type = 0;
            fits_movabs_hdu(file, 2, &type, &status);
            fits_write_record(file, test.x.c_str(), &status);
            fits_write_record(file, test.y.c_str(), &status);
            fits_close_file(file, &status);
            ASSERT_EQ(status, 0);
        }
        for (const std::string& path : {plain.string(), compressed.string() + "[1]"}) {
            SCOPED_TRACE(path);
            LogCapture log;
            const auto image = FITSImage::withPath(path);
            // On failure, the first logged line is printed as the reason.
            ASSERT_TRUE(image) << log.lines().front();
            EXPECT_EQ(image->bayerOffsetX(), test.offsetX);
            EXPECT_EQ(image->bayerOffsetY(), test.offsetY);
            // The Bayer cards do not affect the pixels: the fourth sample still reads 4.
            EXPECT_EQ(image->gray()[3], 4);
        }
    }
}

TEST(FITSImageFile, BrokenFilesFailCleanly) {
    TemporaryDirectory folder;
    const std::string simple = "SIMPLE  =                    T";
    const std::string bitpix = "BITPIX  =                   16";
    struct Case {
        const char* name;
        std::vector<std::string> cards;
        size_t dataBytes;
        const char* reason;
    };
    // Each case names the text that its single log line must contain.
    const Case cases[] = {
        {"zero size", {}, 0, "Cannot open"},
        {"garbage", {"this is no FITS file at all"}, 100, "Cannot open"},
        {"missing END",
         {simple, bitpix, "NAXIS   =                    2", "NAXIS1  =                    4",
          "NAXIS2  =                    4"},
         32,
         "Cannot open"},
        {"NAXIS without its axes",
         {simple, bitpix, "NAXIS   =                    2", "END"},
         32,
         "Cannot open"},
        {"negative axis",
         {simple, bitpix, "NAXIS   =                    2", "NAXIS1  =                   -4",
          "NAXIS2  =                    4", "END"},
         32,
         "Cannot open"},
        {"truncated data",
         {simple, bitpix, "NAXIS   =                    2", "NAXIS1  =                 1000",
          "NAXIS2  =                 1000", "END"},
         2880,
         "the file is truncated"},
        {"huge axes",
         {simple, bitpix, "NAXIS   =                    2", "NAXIS1  =                10001",
          "NAXIS2  =                10000", "END"},
         200'020'000,
         "100 megapixels"},
        {"huge axes of an int",
         {simple, bitpix, "NAXIS   =                    2", "NAXIS1  =  9223372036854775807",
          "NAXIS2  =                    2", "END"},
         2880,
         "Cannot"},
        {"one axis",
         {simple, bitpix, "NAXIS   =                    1", "NAXIS1  =                   10",
          "END"},
         2880,
         "1 axes"},
        {"four axes",
         {simple, bitpix, "NAXIS   =                    4", "NAXIS1  =                    2",
          "NAXIS2  =                    2", "NAXIS3  =                    2",
          "NAXIS4  =                    2", "END"},
         2880,
         "4 axes"},
        {"bad BITPIX",
         {simple, "BITPIX  =                   12", "NAXIS   =                    2",
          "NAXIS1  =                    2", "NAXIS2  =                    2", "END"},
         2880,
         "Cannot open"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto path = folder / (std::string(test.name) + ".fits");
        // The data bytes are a hole in the file: zeros that take no room.
        fitstest::writeRaw(path, test.cards, 0);
        // Only cards are written, and resizing then appends the zero data bytes. "truncated data"
        // gets one 2880-byte block where 1000 × 1000 × 2 = 2,000,000 bytes are needed.
        std::filesystem::resize_file(path, std::filesystem::file_size(path) + test.dataBytes);
        LogCapture log;
        EXPECT_FALSE(FITSImage::withPath(path.string()));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains(test.reason)) << log.lines()[0];
        // A caller that reports the failure itself gets the reason, unlogged.
        log.clear();
        std::string failure;
        // This overload takes an HDU index and a string. It fills the string with the reason
        // instead of logging, so the log stays empty.
        EXPECT_FALSE(FITSImage::withPath(path.string(), 0, failure));
        EXPECT_TRUE(log.lines().empty());
        EXPECT_FALSE(failure.empty());
    }
    LogCapture log;
    // A file that does not exist also fails with exactly one log line.
    EXPECT_FALSE(FITSImage::withPath((folder / "missing.fits").string()));
    EXPECT_EQ(log.lines().size(), 1u);
}
