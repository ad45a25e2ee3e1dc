/*
 * Checks the FITS header cards that a camera writes into a frame through addHeaders. It covers
 * their order and values, DATE and DATE-OBS one exposure apart, the quoting and cutting of the
 * instrument card at 80 characters, a save and reload checked by fitsverify and astropy, and the
 * abort when a camera has no pixel size. FrameCamera fixes the name, pixel size and binning, so
 * the expected cards stay constant.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "DriverAPI/CameraAPI.h"
#include "image/FITSImage.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

class FrameCamera : public PXCamera {
  public:
    explicit FrameCamera(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    // 4.54 microns comes out with three decimals as 4.540 in the XPIXSZ and YPIXSZ cards.
    PXPizelSize pixelSize() const override { return {4.54, 4.54}; }
    PXBinning binning() const override { return {2, 2}; }

  private:
    std::string name_;
};

// Even indices hold 65535 and odd ones 0, so the frame carries both ends of the 16-bit range; a 2
// x 2 frame is 65535, 0, 65535, 0.
std::shared_ptr<FITSImage> frame(int width, int height) {
    FITSImage::Plane samples(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (size_t index = 0; index < samples.size(); index += 2) {
        samples[index] = 65535;
    }
    return FITSImage::withPixels(width, height, std::move(samples));
}

// These are the first 17 cards for FrameCamera's 640 x 480 frame named Guide Cam; only DATE and
// DATE-OBS, which follow them, change from run to run.
const std::vector<std::string> kFixedCards{
    "SIMPLE  =                    T / file does conform to FITS standard",
    "BITPIX  =                   16 / number of bits per data pixel",
    "NAXIS   =                    2 / number of data axes",
    "NAXIS1  =                    640 / length of data axis 1",
    "NAXIS2  =                    480 / length of data axis 2",
    "EXTEND  =                    T / FITS dataset may contain extensions",
    "COMMENT   FITS (Flexible Image Transport System) format is defined in 'Astronomy",
    "COMMENT   and Astrophysics', volume 376, page 359; bibcode: 2001A&A...376..359H",
    "PROGRAM = 'VelmoCapture 1.0 (https://velmopilot.example/)'",
    "BZERO   =                32768 / offset data range to that of unsigned short",
    "BSCALE  =                    1 / default scaling factor",
    "XPIXSZ  =                 4.540 / X pixel size microns",
    "YPIXSZ  =                 4.540 / Y pixel size microns",
    "BIN_MODE=                     2 / Camera binning mode",
    "XBINNING=                     2 / Camera binning mode",
    "YBINNING=                     2 / Camera binning mode",
    "INSTRUME= 'Guide Cam'   / instrument name",
};

// Reads a YYYY-MM-DDThh:mm:ss stamp as UTC seconds; timegm ignores the local zone, unlike mktime,
// so the difference between two stamps is exact.
std::time_t parseUtc(const std::string& text) {
    std::tm utc{};
    strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &utc);
    return timegm(&utc);
}

}  // namespace

TEST(CameraHeaders, NineteenStandardCardsInOrder) {
    const auto camera = std::make_shared<FrameCamera>("Guide Cam");
    const auto image = frame(640, 480);
    // A stale card put first must be gone afterwards, which shows that addHeaders replaces the
    // whole header rather than appending to it.
    image->header() = {"OLD     = 'replaced'"};
    camera->addHeaders(*image, 30);
    camera->addHeaders(*image, 30);  // a second call leaves one set

    const auto& cards = image->header();
    ASSERT_EQ(cards.size(), 19u);
    EXPECT_EQ(std::vector<std::string>(cards.begin(), cards.begin() + 17), kFixedCards);

    std::smatch date;
    const std::regex dateCard(
        "DATE    = '(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)' / UTC date that FITS file was "
        "created");
    ASSERT_TRUE(std::regex_match(cards[17], date, dateCard)) << cards[17];
    std::smatch start;
    const std::regex startCard(
        "DATE-OBS= '(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)' / YYYY-MM-DDThh:mm:ss observation "
        "start, UT");
    ASSERT_TRUE(std::regex_match(cards[18], start, startCard)) << cards[18];
    const std::time_t created = parseUtc(date[1]);
    // The creation stamp must fall within five seconds of now, which allows for a slow run but
    // still catches a wrong time zone.
    EXPECT_LE(std::abs(std::time(nullptr) - created), 5);
    EXPECT_EQ(created - parseUtc(start[1]), 30);  // the exposure started 30 s earlier

    EXPECT_EQ(image->pixelWidth(), 4.54);
    EXPECT_EQ(image->horiznotalBinning(), 2);
}

TEST(CameraHeaders, InstrumentCardStaysOneValidCard) {
    struct Case {
        std::string name;
        std::string card;
    };
    const std::string longName(100, 'N');
    // The card keeps its comment only while the quoted value fits. 48 characters fit with it (11 +
    // 48 + 1 + 3 + 17 = 80), and 49 drop it. The value is cut to 68, so "INSTRUME= '", the 68
    // characters and the closing quote make exactly 80. In the last case the doubled quote would
    // need 69, so the whole pair goes.
    const Case cases[] = {
        {"Bob's camera", "INSTRUME= 'Bob''s camera'   / instrument name"},
        {"", "INSTRUME= ''   / instrument name"},
        {std::string(48, 'A'), "INSTRUME= '" + std::string(48, 'A') + "'   / instrument name"},
        {std::string(49, 'A'), "INSTRUME= '" + std::string(49, 'A') + "'"},
        {longName, "INSTRUME= '" + std::string(68, 'N') + "'"},
        // A doubled quote is never cut in half.
        {std::string(67, 'A') + "'B", "INSTRUME= '" + std::string(67, 'A') + "'"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto camera = std::make_shared<FrameCamera>(test.name);
        const auto image = frame(2, 2);
        camera->addHeaders(*image, 1);
        // Index 16 is the INSTRUME card, the last fixed one before DATE.
        EXPECT_EQ(image->header()[16], test.card);
        EXPECT_LE(image->header()[16].size(), 80u);
    }
}

// A camera frame holding the extremes 0 and 65535 goes to a file and back: the
// file is valid FITS, an independent reader sees the same samples, and the image
// read back equals the one written.
TEST(CameraHeaders, CameraFrameRoundTripsThroughAFile) {
    TemporaryDirectory folder;
    const auto camera = std::make_shared<FrameCamera>("Guide Cam 'North'");
    const auto image = frame(640, 480);
    camera->addHeaders(*image, 2);

    const auto path = folder / "frame.fits";
    ASSERT_EQ(image->saveTo(path.string(), false), path.string());
    const std::string verdict = fitstest::fitsverify(path);
    EXPECT_NE(verdict.find("verification OK"), std::string::npos) << verdict;

    const auto reloaded = FITSImage::withPath(path.string());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->width(), 640);
    EXPECT_EQ(reloaded->height(), 480);
    EXPECT_EQ(reloaded->depth(), 16);
    const std::vector<uint16_t> written(image->gray(), image->gray() + image->pixelCount());
    const std::vector<uint16_t> read(reloaded->gray(), reloaded->gray() + reloaded->pixelCount());
    EXPECT_TRUE(written == read);
    // Every card of the frame after the structural ones is in the file once
    // (CFITSIO writes SIMPLE ... EXTEND and the two standard comments itself).
    const auto& readCards = reloaded->header();
    const auto& cards = image->header();
    // Starting at 8 skips SIMPLE through EXTEND and the two COMMENT cards (indices 0 to 7); every
    // later card must appear exactly once, so none was duplicated.
    for (size_t index = 8; index < cards.size(); ++index) {
        EXPECT_EQ(std::count(readCards.begin(), readCards.end(), cards[index]), 1) << cards[index];
    }

    const auto reference = fitstest::readWithAstropy(path, 0, folder.path());
    ASSERT_TRUE(reference.ok) << reference.output;
    // Astropy gives the shape in row-major order, height before width, hence 480, 640.
    EXPECT_EQ(reference.shape, (std::vector<long>{480, 640}));
    EXPECT_TRUE(reference.samples == written);
}

TEST(CameraHeadersDeathTest, CameraWithoutPixelSizeStopsTheProgram) {
    class NameOnlyCamera : public PXCamera {
      public:
        std::string name() const override { return "Name only"; }
    };
    const auto camera = std::make_shared<NameOnlyCamera>();
    const auto image = frame(2, 2);
    // NameOnlyCamera overrides only name, so the pixel size that addHeaders asks for reaches the
    // base class, which ends the program with this message.
    EXPECT_DEATH(camera->addHeaders(*image, 1), "Abstract method called");
}
