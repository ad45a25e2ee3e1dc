/*
 * Builds the FITS header of a delivered camera frame. addHeaders discards the image's cards and
 * writes a fixed list of 19, with the size from the image, the pixel size from pixelSize(), the
 * binning from its argument, the instrument from name() and two UTC times from the system clock.
 * The helpers format those times and fit the device name into one 80-column card.
 */
#include <chrono>
#include <cmath>
#include <ctime>

#include "DriverAPI/CameraAPI.h"
#include "image/FITSImage.h"
#include "support/StringFormat.h"

namespace {

constexpr const char* kProductPage = "https://velmopilot.example/";
// Every FITS header card is 80 columns wide.
constexpr size_t kCardWidth = 80;

// "yyyy-MM-ddTHH:mm:ss" in UTC, to the whole second below.
std::string utcText(double secondsSinceEpoch) {
    // floor, unlike truncation, keeps moments before the epoch on the second below.
    const auto seconds = static_cast<std::time_t>(std::floor(secondsSinceEpoch));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

// The INSTRUME card for a camera name that comes from the device: quotes doubled
// as FITS strings need, and the name cut so that the card keeps its 80 columns.
// The comment stays when it still fits.
std::string instrumentCard(const std::string& name) {
    const std::string opening = "INSTRUME= '";
    const std::string comment = "   / instrument name";
    // Room for the value: 80 - 11 - 1 = 68 characters.
    const size_t room = kCardWidth - opening.size() - 1;  // 1 for the closing quote
    std::string value;
    for (const char character : name) {
        const size_t length = character == '\'' ? 2 : 1;
        // Stopping at the first character that does not fit keeps a doubled quote whole; a
        // 70-character name without quotes keeps its first 68.
        if (value.size() + length > room) {
            break;
        }
        value.append(length, character);
    }
    std::string card = opening + value + "'";
    // The 20-column comment fits only when the value is at most 48 characters long, since 12 + 48
    // + 20 = 80.
    if (card.size() + comment.size() <= kCardWidth) {
        card += comment;
    }
    return card;
}

}  // namespace

void PXCamera::addHeaders(FITSImage& image, double duration) const {
    addHeaders(image, duration, binning());
}

void PXCamera::addHeaders(FITSImage& image, double duration, const PXBinning& binning) const {
    auto& cards = image.header();
    cards.clear();

    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The frame is complete now; it started `duration` seconds ago.
    const double exposed = std::isfinite(duration) && duration > 0 ? std::min(duration, 1e9) : 0;
    const std::string time = utcText(now);
    const std::string start = utcText(now - exposed);
    const PXPizelSize pixel = pixelSize();

    // Exactly 19 cards follow, so one reservation holds them all.
    cards.reserve(19);
    cards.emplace_back("SIMPLE  =                    T / file does conform to FITS standard");
    cards.emplace_back("BITPIX  =                   16 / number of bits per data pixel");
    cards.emplace_back("NAXIS   =                    2 / number of data axes");
    cards.push_back(stringPrintf("NAXIS1  =  %21d / length of data axis 1", image.width()));
    cards.push_back(stringPrintf("NAXIS2  =  %21d / length of data axis 2", image.height()));
    cards.emplace_back("EXTEND  =                    T / FITS dataset may contain extensions");
    cards.emplace_back(
        "COMMENT   FITS (Flexible Image Transport System) format is defined in 'Astronomy");
    cards.emplace_back(
        "COMMENT   and Astrophysics', volume 376, page 359; bibcode: 2001A&A...376..359H");
    cards.push_back(stringPrintf("PROGRAM = 'VelmoCapture 1.0 (%s)'", kProductPage));
    cards.emplace_back(
        "BZERO   =                32768 / offset data range to that of unsigned short");
    cards.emplace_back("BSCALE  =                    1 / default scaling factor");
    cards.push_back(stringPrintf("XPIXSZ  = %21.3f / X pixel size microns", pixel.width));
    cards.push_back(stringPrintf("YPIXSZ  = %21.3f / Y pixel size microns", pixel.height));
    // Converted to long long to match %lld, whatever type the binning fields have.
    const auto horizontal = static_cast<long long>(binning.horizontal);
    const auto vertical = static_cast<long long>(binning.vertical);
    cards.push_back(stringPrintf("BIN_MODE= %21lld / Camera binning mode", horizontal));
    cards.push_back(stringPrintf("XBINNING= %21lld / Camera binning mode", horizontal));
    cards.push_back(stringPrintf("YBINNING= %21lld / Camera binning mode", vertical));
    cards.push_back(instrumentCard(name()));
    // DATE is when the header was made, and DATE-OBS is that moment minus the exposure: a
    // 30-second exposure whose header is made at 12:00:30 gets a DATE-OBS of 12:00:00.
    cards.push_back("DATE    = '" + time + "' / UTC date that FITS file was created");
    cards.push_back("DATE-OBS= '" + start + "' / YYYY-MM-DDThh:mm:ss observation start, UT");
}
