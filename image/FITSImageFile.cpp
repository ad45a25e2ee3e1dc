#include <algorithm>
#include <cmath>
#include <limits>

#include <optional>

#include "image/FITSDeepPlanes.h"
#include "image/FITSFile.h"
#include "image/FITSImage.h"
#include "image/FITSShortPlanes.h"
#include "image/FITSStoredSamples.h"
#include "image/FITSTileGate.h"
#include "image/HugePageBuffer.h"
#include "support/Log.h"
#include "support/NumberText.h"

namespace {

// What an image HDU holds, gathered before it becomes a FITSImage.
struct ImageContent {
    std::vector<std::string> header;
    int bayerOffsetX = -1;
    int bayerOffsetY = -1;
    int width = 0;
    int height = 0;
    double depth = 0;
    std::vector<FITSImage::Plane> planes;  // none, gray, or red, green and blue
    std::vector<int> hduTypes;
};

int integerAfter(const std::string& card, size_t offset) {
    const int64_t value =
        card.size() > offset ? leadingInteger(std::string_view(card).substr(offset)) : 0;
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

// A card as a reason shows it: bytes outside printable ASCII as "?".
std::string shownCard(std::string card) {
    std::replace_if(
        card.begin(), card.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
    return card;
}

// A Bayer offset card gives the whole number at the front of its text from the
// tenth column on (0 when there is none), whatever else its value holds. The
// cards of one axis may stand more than once only with the same number: which
// of two the frame's offset is would be a guess. Returns why not.
std::optional<std::string> takeBayerOffsets(ImageContent& content) {
    size_t firstX = 0;  // the number of the axis's first card, 0 when none
    size_t firstY = 0;
    for (size_t index = 0; index < content.header.size(); ++index) {
        const std::string& card = content.header[index];
        const bool x = card.starts_with("BAYOFFX") || card.starts_with("XBAYROFF");
        if (!x && !card.starts_with("BAYOFFY") && !card.starts_with("YBAYROFF")) {
            continue;
        }
        int& offset = x ? content.bayerOffsetX : content.bayerOffsetY;
        size_t& first = x ? firstX : firstY;
        const int value = integerAfter(card, 9);
        if (first == 0) {
            first = index + 1;
            offset = value;
        } else if (value != offset) {
            return std::string("two different Bayer offsets in ") + (x ? "x" : "y") + ": card " +
                   std::to_string(first) + " (" + shownCard(content.header[first - 1]) +
                   ") and card " + std::to_string(index + 1) + " (" + shownCard(card) + ")";
        }
    }
    return std::nullopt;
}

// Reads one image HDU. Each step returns false with a reason for the log.
class ImageReader {
  public:
    ImageReader(fits::ReadableFile& file, int hdu)
        : readable_(file), file_(file.get()), hdu_(hdu) {}

    bool read(ImageContent& content) {
        content.header = fits::readHeaderCards(file_, status_);
        if (status_ != 0) {
            return fail("cannot read the header: " + fits::statusText(status_));
        }
        if (const auto problem = takeBayerOffsets(content)) {
            return fail("refused: " + *problem);
        }
        return readPixels(content) && readHduList(content);
    }

    const std::string& failure() const { return failure_; }
    bool clipped() const { return clipped_; }

  private:
    bool fail(std::string reason) {
        failure_ = std::move(reason);
        return false;
    }

    bool readPixels(ImageContent& content) {
        int bitpix = 0;
        int naxis = 0;
        LONGLONG axes[3] = {0, 0, 0};
        if (fits_get_img_paramll(file_, 3, &bitpix, &naxis, axes, &status_) != 0) {
            return fail("the HDU holds no image: " + fits::statusText(status_));
        }
        if (naxis != 0 && naxis != 2 && naxis != 3) {
            return fail("images of " + std::to_string(naxis) + " axes are not read");
        }
        const int planeCount = naxis == 3 ? static_cast<int>(std::min<LONGLONG>(axes[2], 3)) : 1;
        if (naxis == 0 || axes[0] == 0 || axes[1] == 0 || planeCount == 0) {
            return true;  // an HDU without pixels: header and HDU list only
        }
        // A guide camera's frame is far below this; it keeps a corrupt or hostile
        // header from turning into a huge allocation.
        if (axes[0] > FITSImage::kMaxPixelsPerPlane || axes[1] > FITSImage::kMaxPixelsPerPlane ||
            axes[0] * axes[1] > FITSImage::kMaxPixelsPerPlane) {
            return fail(std::to_string(axes[0]) + " x " + std::to_string(axes[1]) +
                        " pixels exceed the limit of 100 megapixels per plane");
        }
        // CFITSIO decodes the tiles of a compressed image as their bytes say: each
        // is checked before the library reads it.
        int compressedStatus = 0;
        const bool compressed = fits_is_compressed_image(file_, &compressedStatus) != 0;
        std::optional<fits::TileGate> gate;
        if (compressed) {
            gate.emplace(file_, readable_.currentSplit(), planeCount);
            if (gate->problem()) {
                return fail("refused: " + *gate->problem());
            }
        }
        content.width = static_cast<int>(axes[0]);
        content.height = static_cast<int>(axes[1]);
        content.depth = naxis == 3 ? 3.0 * bitpix : bitpix;
        const size_t count = static_cast<size_t>(axes[0] * axes[1]);
        // A cube with fewer than three planes keeps the missing colours at zero.
        content.planes.resize(naxis == 3 ? 3 : 1);
        for (auto& plane : content.planes) {
            assignZerosOnHugePages(plane, count);
        }
        const bool asStored = fits::samplesAsStored(file_, bitpix, compressed);
        fits::RunGate* const runGate = gate ? &*gate : nullptr;
        const fits::RunSizes sizes{compressed ? fits::kPreferredGatedRunSamples
                                              : fits::kPreferredRunSamples};
        const int status =
            std::abs(bitpix) <= 16
                ? readShortPlanes(content, planeCount, asStored, runGate, sizes)
                : readDeepPlanes(content, planeCount, bitpix, asStored, runGate, sizes);
        if (status == 0) {
            return true;
        }
        // A tile refused while the image was read, or one after a read that
        // failed, is told as when it was refused before the read.
        if (gate && (status == fits::kRunRefused || !gate->checkAll())) {
            return fail("refused: " + *gate->problem());
        }
        return fail("cannot read the pixels: " + fits::statusText(status));
    }

    // CFITSIO applies BZERO and BSCALE. A plane with samples outside 0..65535 is
    // clipped (fits::readShortPlane).
    int readShortPlanes(ImageContent& content, int planeCount, bool asStored, fits::RunGate* gate,
                        fits::RunSizes sizes) {
        const fits::SampleGrid grid = gridOf(content, planeCount);
        for (int plane = 0; plane < planeCount; ++plane) {
            uint16_t* samples = content.planes[static_cast<size_t>(plane)].data();
            if (const int status = fits::readShortPlane(file_, grid, plane, samples, asStored, gate,
                                                        clipped_, sizes);
                status != 0) {
                return status;
            }
        }
        return 0;
    }

    // Rescales the darkest sample of all planes to 0 and the brightest to 65535.
    int readDeepPlanes(ImageContent& content, int planeCount, int bitpix, bool asStored,
                       fits::RunGate* gate, fits::RunSizes sizes) {
        std::vector<uint16_t*> planes;
        for (int plane = 0; plane < planeCount; ++plane) {
            planes.push_back(content.planes[static_cast<size_t>(plane)].data());
        }
        const fits::DeepSamples type = !asStored            ? fits::DeepSamples::Double
                                       : bitpix == LONG_IMG ? fits::DeepSamples::Int32
                                                            : fits::DeepSamples::Float;
        return fits::readRescaledPlanes(file_, gridOf(content, planeCount), planes, type, gate,
                                        sizes);
    }

    fits::SampleGrid gridOf(const ImageContent& content, int planeCount) const {
        return fits::sampleGridOf(file_, content.width, content.height, planeCount);
    }

    // The library is moved through the HDUs that the check split the file into
    // one at a time, each compared with the split before it moves on.
    bool readHduList(ImageContent& content) {
        if (hdu_ != 0 || readable_.currentHdu() != 0) {
            content.hduTypes = {IMAGE_HDU};
            return true;
        }
        content.hduTypes.assign(static_cast<size_t>(readable_.hduCount()), IMAGE_HDU);
        for (size_t index = 1; index < content.hduTypes.size(); ++index) {
            if (const auto problem = readable_.moveToNext(content.hduTypes[index])) {
                return fail(*problem);
            }
        }
        return true;
    }

    fits::ReadableFile& readable_;
    fitsfile* file_;
    int hdu_;
    int status_ = 0;
    bool clipped_ = false;
    std::string failure_;
};

}  // namespace

std::shared_ptr<FITSImage> FITSImage::withPath(const std::string& path) {
    return withPath(path, fits::hduNumberFromPath(path).value_or(0));
}

std::shared_ptr<FITSImage> FITSImage::withPath(const std::string& path, int hdu) {
    std::string failure;
    bool opened = false;
    auto image = load(path, hdu, failure, opened);
    if (!image) {
        logFormat(opened ? "Cannot read FITS file %s: %s" : "Cannot open FITS file %s: %s",
                  path.c_str(), failure.c_str());
    }
    return image;
}

std::shared_ptr<FITSImage> FITSImage::withPath(const std::string& path, int hdu,
                                               std::string& failure) {
    bool opened = false;
    return load(path, hdu, failure, opened);
}

std::shared_ptr<FITSImage> FITSImage::load(const std::string& path, int hdu, std::string& failure,
                                           bool& opened) {
    fits::ReadableFile file = fits::openForReading(path, failure);
    opened = static_cast<bool>(file);
    if (!file) {
        return nullptr;
    }
    ImageContent content;
    ImageReader reader(file, hdu);
    if (!reader.read(content)) {
        failure = reader.failure();
        return nullptr;
    }
    if (reader.clipped()) {
        logFormat("FITS file %s: samples outside 0..65535 were clipped", path.c_str());
    }

    auto image = std::make_shared<FITSImage>();
    image->path_ = path;
    image->header_ = std::move(content.header);
    image->bayerOffsetX_ = content.bayerOffsetX;
    image->bayerOffsetY_ = content.bayerOffsetY;
    image->width_ = content.width;
    image->height_ = content.height;
    image->depth_ = content.depth;
    image->hduTypes_ = std::move(content.hduTypes);
    if (content.planes.size() == 1) {
        image->gray_ = std::move(content.planes[0]);
    } else if (content.planes.size() == 3) {
        image->red_ = std::move(content.planes[0]);
        image->green_ = std::move(content.planes[1]);
        image->blue_ = std::move(content.planes[2]);
    }
    image->histogram();
    return image;
}
