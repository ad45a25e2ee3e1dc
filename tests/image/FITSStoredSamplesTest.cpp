// Deep samples read in the image's own type give the planes they give as
// doubles, where the library hands them out as they are stored.
#include "image/FITSStoredSamples.h"

#include <gtest/gtest.h>

#include <functional>

#include "image/FITSDeepPlanes.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

constexpr long kWidth = 300;
constexpr long kHeight = 200;

// Noise over a slope, of values that take every bit of a float, up to about
// 1000 times the scale.
std::vector<double> noise(double scale) {
    std::vector<double> samples(static_cast<size_t>(kWidth * kHeight));
    uint32_t state = 3;
    for (size_t index = 0; index < samples.size(); ++index) {
        state = state * 1664525u + 1013904223u;
        samples[index] = (static_cast<double>(index % 977) + (state >> 12) / 1048576.0) * scale;
    }
    return samples;
}

double scaleOf(int bitpix) {
    return bitpix == SHORT_IMG ? 30 : bitpix > 0 ? 1000 : 0.37;
}

using fitstest::OpenImage;

// The rescaled plane of the image read as `type`.
std::vector<uint16_t> plane(const OpenImage& image, fits::DeepSamples type) {
    std::vector<uint16_t> samples(static_cast<size_t>(kWidth * kHeight));
    uint16_t* const planes[] = {samples.data()};
    const fits::SampleGrid grid{kWidth, kHeight, 1, 1};
    EXPECT_EQ(fits::readRescaledPlanes(image.file, grid, planes, type), 0);
    return samples;
}

}  // namespace

// Whether the library hands out the samples as they are stored: not when a
// header or a compressed table scales them (BSCALE, BZERO, ZSCALE and ZZERO
// keywords or columns, TSCALn) or quantises them, nor when an uncompressed tile
// holds another type. Where it does, the image's own type gives the planes that
// doubles give; where it scales, the floats it gives would not (the case marked
// `differs`), so doubles are read.
TEST(FITSStoredSamples, OwnTypeOnlyWhereItGivesThePlanesOfDoubles) {
    TemporaryDirectory folder;
    const auto path = folder / "image.fits";
    const auto plain = [](int bitpix, std::vector<std::string> cards = {}) {
        return [=](const std::filesystem::path& file) {
            return fitstest::writeImage(file, bitpix, {kWidth, kHeight}, noise(scaleOf(bitpix)),
                                        cards);
        };
    };
    const auto compressed = [](int compression, int bitpix, float quantizeLevel) {
        return [=](const std::filesystem::path& file) {
            return fitstest::writeCompressed(file, compression, bitpix, {kWidth, kHeight},
                                             {kWidth, 1}, noise(scaleOf(bitpix)), quantizeLevel);
        };
    };
    const auto withCards = [](std::function<bool(const std::filesystem::path&)> write,
                              std::vector<std::string> cards) {
        return [=](const std::filesystem::path& file) {
            if (!write(file)) {
                return false;
            }
            int status = 0;
            fitsfile* open = nullptr;
            fits_open_diskfile(&open, file.c_str(), READWRITE, &status);
            int type = 0;
            fits_movabs_hdu(open, 2, &type, &status);
            for (const auto& card : cards) {
                fits_write_record(open, fitstest::card(card).c_str(), &status);
            }
            fits_close_file(open, &status);
            return status == 0;
        };
    };
    struct Case {
        const char* name;
        std::function<bool(const std::filesystem::path&)> write;
        int hdu;
        int bitpix;
        bool asStored;
        bool differs = false;  // floats of the library's would give other planes
    };
    const Case cases[] = {
        {"32-bit", plain(LONG_IMG), 1, LONG_IMG, true},
        {"float", plain(FLOAT_IMG), 1, FLOAT_IMG, true},
        {"16-bit", plain(SHORT_IMG), 1, SHORT_IMG, true},
        {"float scaled by BSCALE and BZERO",
         plain(FLOAT_IMG, {"BSCALE  =                 0.37", "BZERO   =                  0.1"}), 1,
         FLOAT_IMG, false, true},
        {"16-bit shifted by BZERO", plain(SHORT_IMG, {"BZERO   =                32768"}), 1,
         SHORT_IMG, false},
        {"Rice 32-bit", compressed(RICE_1, LONG_IMG, 0), 2, LONG_IMG, true},
        {"gzip float kept", compressed(GZIP_1, FLOAT_IMG, 0), 2, FLOAT_IMG, true},
        {"gzip float quantised", compressed(GZIP_1, FLOAT_IMG, 4), 2, FLOAT_IMG, false, true},
        {"gzip float kept, scaled by ZSCALE and ZZERO",
         withCards(compressed(GZIP_1, FLOAT_IMG, 0),
                   {"ZSCALE  =                 0.37", "ZZERO   =                  0.1"}),
         2, FLOAT_IMG, false, true},
        {"Rice 32-bit with a TSCAL1", withCards(compressed(RICE_1, LONG_IMG, 0), {"TSCAL1  = 2"}),
         2, LONG_IMG, false},
        {"64-bit floats", plain(DOUBLE_IMG), 1, DOUBLE_IMG, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove(path);
        ASSERT_TRUE(test.write(path));
        const OpenImage image(path, test.hdu);
        const bool isCompressed = test.hdu == 2;
        EXPECT_EQ(fits::samplesAsStored(image.file, test.bitpix, isCompressed), test.asStored);
        if (std::abs(test.bitpix) <= 16 || test.bitpix == DOUBLE_IMG) {
            continue;
        }
        const auto own =
            test.bitpix == LONG_IMG ? fits::DeepSamples::Int32 : fits::DeepSamples::Float;
        if (test.asStored || test.differs) {
            EXPECT_EQ(plane(image, own) == plane(image, fits::DeepSamples::Double), test.asStored);
        }
    }
}

// A compressed image whose uncompressed tiles hold numbers of its own type hands
// them out as they are stored; of another type, the library converts them.
TEST(FITSStoredSamples, UncompressedTilesOfAnotherTypeAreConverted) {
    TemporaryDirectory folder;
    const auto path = folder / "image.fits";
    for (const int bitpix : {SHORT_IMG, LONG_IMG}) {
        SCOPED_TRACE(bitpix);
        fitstest::RawCompressedImage image;
        image.bitpix = bitpix;
        image.axes = {4, 2};
        image.tile = {4, 1};
        image.tiles = {"", ""};
        image.uncompressed = {{1, 2, 3, 4}, {5, 6, 7, 8}};  // 16-bit numbers
        fitstest::writeRawCompressed(path, image);
        const OpenImage open(path, 2);
        EXPECT_EQ(fits::samplesAsStored(open.file, bitpix, true), bitpix == SHORT_IMG);
    }
}
