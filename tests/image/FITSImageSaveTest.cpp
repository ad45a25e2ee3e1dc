/*
 * Checks that saving a FITSImage writes a file that passes fitsverify and reloads with the same
 * samples, header cards and Bayer offsets. It also checks how the replace flag picks a file name,
 * and that failed saves log one line and leave the folder as it was. The helpers build one-plane
 * images, count header cards by prefix and list a folder in sorted order.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "image/FITSImage.h"
#include "support/Log.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

// Moves the samples into a single plane; every caller passes exactly width times height samples.
std::shared_ptr<FITSImage> grayImage(int width, int height, std::vector<uint16_t> samples) {
    return FITSImage::withPixels(width, height, FITSImage::Plane(std::move(samples)));
}

// Matches on prefix, so a keyword followed by its value (as in "OBSERVER= 'me'") checks the value
// too.
size_t countCards(const FITSImage& image, std::string_view keyword) {
    size_t count = 0;
    for (const auto& card : image.header()) {
        count += std::string_view(card).starts_with(keyword) ? 1 : 0;
    }
    return count;
}

std::vector<std::string> folderContent(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorting makes the comparison independent of the order in which directory_iteration returns
    // entries.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A master dark is an average of frames and carries no header cards: its samples
// above 32767 must survive the file, whatever scaling cards the header holds.
TEST(FITSImageSave, MasterDarkKeepsTheFullSixteenBitRange) {
    TemporaryDirectory folder;
    // These samples straddle 32767/32768, so anything stored as signed 16-bit without an offset
    // would change the upper half.
    const std::vector<uint16_t> samples{0, 1, 32767, 32768, 40000, 65535};
    const auto frame = grayImage(3, 2, samples);
    // Averaging two copies of one frame leaves every sample unchanged, so the reload can be
    // compared with the samples above.
    const auto dark = FITSImage::withImages({frame, frame}, true);
    ASSERT_TRUE(dark);
    ASSERT_TRUE(dark->header().empty());

    const auto path = (folder / "dark.fits").string();
    ASSERT_EQ(dark->saveTo(path, true), path);
    EXPECT_NE(fitstest::fitsverify(path).find("verification OK"), std::string::npos)
        << fitstest::fitsverify(path);
    const auto reloaded = FITSImage::withPath(path);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(fitstest::samplesOf(reloaded->gray(), 6), samples);
    // A BZERO of 32768 is the FITS offset that lets unsigned 16-bit samples sit in signed 16-bit
    // storage.
    EXPECT_EQ(reloaded->headerValue("BZERO"), 32768);

    // Scaling cards of some other file are not carried over.
    dark->header() = {"BZERO   =                    0", "BSCALE  =                    2",
                      "BLANK   =                   17", "OBSERVER= 'me'"};
    ASSERT_EQ(dark->saveTo(path, true), path);
    const auto again = FITSImage::withPath(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(fitstest::samplesOf(again->gray(), 6), samples);
    // Each scaling card must appear once, as written by the save, not beside the copies from the
    // old header.
    EXPECT_EQ(countCards(*again, "BZERO"), 1u);
    EXPECT_EQ(countCards(*again, "BSCALE"), 1u);
    EXPECT_EQ(countCards(*again, "BLANK"), 0u);
    EXPECT_EQ(countCards(*again, "OBSERVER= 'me'"), 1u);
}

TEST(FITSImageSave, NumberedNamesWhenNotReplacing) {
    TemporaryDirectory folder;
    const auto image = grayImage(2, 1, {5, 6});
    const auto path = (folder / "dark.fits").string();
    ASSERT_EQ(image->saveTo(path, false), path);
    // With replace off, an existing name makes the save try the next three-digit suffix before the
    // extension: dark-001, then dark-002.
    EXPECT_EQ(image->saveTo(path, false), (folder / "dark-001.fits").string());
    EXPECT_EQ(image->saveTo(path, false), (folder / "dark-002.fits").string());

    const auto replacement = grayImage(2, 1, {7, 8});
    // With replace on, the base file is overwritten in place and no numbered file is added.
    EXPECT_EQ(replacement->saveTo(path, true), path);
    EXPECT_EQ(fitstest::samplesOf(FITSImage::withPath(path)->gray(), 2),
              (std::vector<uint16_t>{7, 8}));
    EXPECT_EQ(folderContent(folder.path()),
              (std::vector<std::string>{"dark-001.fits", "dark-002.fits", "dark.fits"}));

    // This fills dark-003 through dark-099; the next attempt returns false with a single log line,
    // so the numbering stops at 99.
    for (int number = 3; number <= 99; ++number) {
        ASSERT_TRUE(image->saveTo(path, false));
    }
    LogCapture log;
    EXPECT_FALSE(image->saveTo(path, false));
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(FITSImageSave, ColourBayerOffsetsAndUserCardsRoundTrip) {
    TemporaryDirectory folder;
    auto image =
        FITSImage::withPixels(2, 2, {1, 2, 3, 4}, {100, 200, 300, 400}, {65535, 0, 65535, 0});
    ASSERT_TRUE(image);
    // SIMPLE, NAXIS and XBAYROFF already appear here; the save must not duplicate them, and
    // XBAYROFF must carry the setter's 1, not this 0.
    image->header() = {"SIMPLE  =                    T", "NAXIS   =                    2",
                       "EXPOSURE=                  2.5 / seconds",
                       "XBAYROFF=                    0 / from the camera",
                       "COMMENT   taken at the club"};
    image->setBayerOffsetX(1);
    image->setBayerOffsetY(0);

    const auto path = (folder / "colour.fits").string();
    ASSERT_EQ(image->saveTo(path, false), path);
    EXPECT_NE(fitstest::fitsverify(path).find("verification OK"), std::string::npos)
        << fitstest::fitsverify(path);
    const auto reloaded = FITSImage::withPath(path);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->depth(), 48);
    EXPECT_EQ(fitstest::samplesOf(reloaded->red(), 4), (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(fitstest::samplesOf(reloaded->green(), 4),
              (std::vector<uint16_t>{100, 200, 300, 400}));
    EXPECT_EQ(fitstest::samplesOf(reloaded->blue(), 4),
              (std::vector<uint16_t>{65535, 0, 65535, 0}));
    EXPECT_EQ(reloaded->exposure(), 2.5);
    EXPECT_EQ(reloaded->bayerOffsetX(), 1);
    EXPECT_EQ(reloaded->bayerOffsetY(), 0);
    EXPECT_EQ(countCards(*reloaded, "XBAYROFF"), 1u);
    EXPECT_EQ(countCards(*reloaded, "YBAYROFF"), 1u);
    EXPECT_EQ(countCards(*reloaded, "SIMPLE"), 1u);
    EXPECT_EQ(countCards(*reloaded, "COMMENT   taken at the club"), 1u);
}

TEST(FITSImageSave, FileNamesAreTakenLiterally) {
    TemporaryDirectory folder;
    const auto image = grayImage(2, 1, {5, 6});
    // Spaces, parentheses and brackets pass through unchanged, and the numbered name still adds
    // -001 before the extension.
    const auto path = (folder / "Guide Cam (USB) [mono].fits").string();
    ASSERT_EQ(image->saveTo(path, true), path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(image->saveTo(path, false), (folder / "Guide Cam (USB) [mono]-001.fits").string());
}

TEST(FITSImageSave, FailuresKeepWhatWasThere) {
    TemporaryDirectory folder;
    const auto path = (folder / "dark.fits").string();
    ASSERT_TRUE(grayImage(2, 1, {5, 6})->saveTo(path, true));

    // A card CFITSIO refuses makes the write fail: the old file stays as it was
    // and no partial file is left behind.
    auto broken = grayImage(2, 1, {7, 8});
    // The '@' makes the keyword invalid, so CFITSIO rejects the card while writing.
    broken->header() = {"OBS@RVER= 1"};
    LogCapture log;
    EXPECT_FALSE(broken->saveTo(path, true));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(fitstest::samplesOf(FITSImage::withPath(path)->gray(), 2),
              (std::vector<uint16_t>{5, 6}));
    // Only the earlier file remains: the failed write leaves no temporary or partial file in the
    // folder.
    EXPECT_EQ(folderContent(folder.path()), std::vector<std::string>{"dark.fits"});

    log.clear();
    EXPECT_FALSE(grayImage(2, 1, {5, 6})->saveTo((folder / "no/such/folder.fits").string(), true));
    EXPECT_EQ(log.lines().size(), 1u);

    log.clear();
    FITSImage empty;
    // An image with no pixels is refused before any file is created.
    EXPECT_FALSE(empty.saveTo((folder / "empty.fits").string(), true));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder / "empty.fits"));
}
