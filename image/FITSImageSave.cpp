#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "image/FITSFile.h"
#include "image/FITSImage.h"
#include "support/Log.h"
#include "support/StringFormat.h"

namespace {

// Cards that describe how the source file stored its samples (scaling, the blank
// value, checksums) would misdescribe the data written here: it is always
// unsigned 16-bit, with the BZERO and BSCALE cards that CFITSIO writes for it.
// Structural and compression cards are CFITSIO's own as well.
bool copiesToFile(const std::string& card) {
    char text[FLEN_CARD] = {};
    std::strncpy(text, card.c_str(), FLEN_CARD - 1);
    const int keyClass = fits_get_keyclass(text);
    return keyClass > TYP_CMPRS_KEY && keyClass != TYP_SCAL_KEY && keyClass != TYP_NULL_KEY &&
           keyClass != TYP_CKSUM_KEY;
}

bool fileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The path itself, or with replace off and a file already there, the first free
// "<path without extension>-001.fits" ... "-099.fits".
std::optional<std::string> targetPath(const std::string& path, bool replace) {
    if (replace || !fileExists(path)) {
        return path;
    }
    const std::string stem = std::filesystem::path(path).replace_extension().string();
    for (int number = 1; number <= 99; ++number) {
        std::string candidate = stringPrintf("%s-%03d.fits", stem.c_str(), number);
        if (!fileExists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// A name beside the target for writing the file first, so that a failed write
// never leaves a partial file under the target's name nor loses the file it
// was to replace.
std::string temporarySibling(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path path(target);
    const std::string name = stringPrintf(".%s.%d-%u.partial", path.filename().c_str(),
                                          static_cast<int>(getpid()), counter.fetch_add(1));
    return (path.parent_path() / name).string();
}

struct PlanesToWrite {
    int width = 0;
    int height = 0;
    std::vector<const uint16_t*> planes;  // gray, or red, green and blue
};

void writeImage(fitsfile* file, const PlanesToWrite& image, const std::vector<std::string>& header,
                int bayerOffsetX, int bayerOffsetY, int& status) {
    long axes[3] = {image.width, image.height, 3};
    const int axisCount = image.planes.size() == 1 ? 2 : 3;
    if (fits_create_img(file, USHORT_IMG, axisCount, axes, &status) != 0) {
        return;
    }
    for (const auto& card : header) {
        if (copiesToFile(card) && fits_write_record(file, card.c_str(), &status) != 0) {
            return;
        }
    }
    const char* comment = "Bayer Mask Offset";
    if (bayerOffsetX != -1 &&
        fits_update_key(file, TINT, "XBAYROFF", &bayerOffsetX, comment, &status) != 0) {
        return;
    }
    if (bayerOffsetY != -1 &&
        fits_update_key(file, TINT, "YBAYROFF", &bayerOffsetY, comment, &status) != 0) {
        return;
    }
    const LONGLONG count = static_cast<LONGLONG>(image.width) * image.height;
    for (size_t plane = 0; plane < image.planes.size(); ++plane) {
        // CFITSIO converts unsigned samples in its own buffer; the plane is only read.
        auto* samples = const_cast<uint16_t*>(image.planes[plane]);
        if (fits_write_img(file, TUSHORT, 1 + static_cast<LONGLONG>(plane) * count, count, samples,
                           &status) != 0) {
            return;
        }
    }
}

}  // namespace

std::optional<std::string> FITSImage::saveTo(const std::string& path, bool replace) const {
    PlanesToWrite planes{width_, height_, {}};
    if (!gray_.empty()) {
        planes.planes = {gray_.data()};
    } else if (!red_.empty()) {
        planes.planes = {red_.data(), green_.data(), blue_.data()};
    } else {
        logFormat("Cannot write FITS file %s: the image has no pixels", path.c_str());
        return std::nullopt;
    }
    const auto target = targetPath(path, replace);
    if (!target) {
        logFormat("Cannot write FITS file %s: numbered names up to 099 are all taken",
                  path.c_str());
        return std::nullopt;
    }

    const std::string temporary = temporarySibling(*target);
    int status = 0;
    fits::FileHandle file = fits::createLiterally(temporary, status);
    if (file) {
        writeImage(file.get(), planes, header_, bayerOffsetX_, bayerOffsetY_, status);
        fits::closeAfterWriting(std::move(file), status);
    }
    std::error_code error;
    if (status == 0) {
        std::filesystem::rename(temporary, *target, error);
    }
    if (status != 0 || error) {
        const std::string reason = status != 0 ? fits::statusText(status) : error.message();
        std::filesystem::remove(temporary, error);
        logFormat("Cannot write FITS file %s: %s", target->c_str(), reason.c_str());
        return std::nullopt;
    }
    return target;
}
