/*
 * Holds one decoded frame, as a gray plane or as red, green and blue planes of equal size,
 * together with its header cards. Frames may be summed or averaged into a new gray frame. Values
 * such as exposure, pixel size and binning are read from the header. Markers belong to each frame
 * and are guarded by its own mutex. Marker and crosshair colours and the marker size are shared by
 * every frame of the process and guarded by a single mutex.
 */
#include "image/FITSImage.h"

#include <cmath>

#include "image/PlaneRecycler.h"
#include "support/NumberText.h"

namespace {

// One instance for the whole process (overlaySettings), so a change made through any frame applies
// to all of them. An empty colour means the default is used at the next draw.
struct OverlaySettings {
    std::mutex mutex;
    std::optional<Color> markerColor;
    double markerSize = 10;
    std::optional<Color> crosshairColor;
};

OverlaySettings& overlaySettings() {
    static OverlaySettings settings;
    return settings;
}

constexpr Color kOrange{1.0, 0.5, 0.0, 1.0};
constexpr Color kGreen{0.0, 1.0, 0.0, 1.0};

}  // namespace

FITSImage::FITSImage() = default;
// Only the gray plane goes back to the recycler for reuse; colour planes are freed as usual.
FITSImage::~FITSImage() {
    if (recycler_) {
        recycler_->give(std::move(gray_));
    }
}

bool FITSImage::validSize(int width, int height) {
    // The product is taken in 64 bits so that two large ints cannot overflow before the
    // comparison.
    return width > 0 && height > 0 &&
           static_cast<int64_t>(width) * static_cast<int64_t>(height) <= kMaxPixelsPerPlane;
}

std::shared_ptr<FITSImage> FITSImage::withPixels(int width, int height, Plane gray) {
    if (!validSize(width, height) ||
        gray.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        return nullptr;
    }
    auto image = std::make_shared<FITSImage>();
    image->width_ = width;
    image->height_ = height;
    image->gray_ = std::move(gray);
    image->statisticsPending_.store(true, std::memory_order_relaxed);
    return image;
}

std::shared_ptr<FITSImage> FITSImage::withPixels(int width, int height, Plane gray,
                                                 std::shared_ptr<PlaneRecycler> recycler) {
    auto image = withPixels(width, height, std::move(gray));
    if (image) {
        image->recycler_ = std::move(recycler);
    }
    return image;
}

std::shared_ptr<FITSImage> FITSImage::withPixels(int width, int height, Plane red, Plane green,
                                                 Plane blue) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (!validSize(width, height) || red.size() != count || green.size() != count ||
        blue.size() != count) {
        return nullptr;
    }
    auto image = std::make_shared<FITSImage>();
    image->width_ = width;
    image->height_ = height;
    image->red_ = std::move(red);
    image->green_ = std::move(green);
    image->blue_ = std::move(blue);
    image->statisticsPending_.store(true, std::memory_order_relaxed);
    return image;
}

std::shared_ptr<FITSImage> FITSImage::withImages(
    const std::vector<std::shared_ptr<const FITSImage>>& images, bool average) {
    // Every frame must match the first frame's size and have a gray plane, so any colour frame
    // makes the result null.
    if (images.empty() || !images.front()) {
        return nullptr;
    }
    const int width = images.front()->width_;
    const int height = images.front()->height_;
    for (const auto& image : images) {
        if (!image || image->width_ != width || image->height_ != height || image->gray_.empty()) {
            return nullptr;
        }
    }
    const size_t count = images.front()->pixelCount();
    // Sums of up to 2^32 frames of 16-bit samples fit 64 bits exactly.
    std::vector<uint64_t> sums(count, 0);
    for (const auto& image : images) {
        const uint16_t* samples = image->gray_.data();
        for (size_t index = 0; index < count; ++index) {
            sums[index] += samples[index];
        }
    }
    Plane gray(count);
    const uint64_t frames = images.size();
    for (size_t index = 0; index < count; ++index) {
        const uint64_t sum = sums[index];
        // With three frames of 10, 11 and 11 the sum is 32; averaging gives 10 (the division
        // rounds down), and summing gives 32, with sums above 65535 held at 65535.
        gray[index] =
            static_cast<uint16_t>(average ? sum / frames : std::min<uint64_t>(sum, 65535));
    }
    return withPixels(width, height, std::move(gray));
}

// The first card whose text starts with the keyword wins, and its value is parsed from column 10
// on, just after "KEYWORD= ". A missing card, or one of 10 characters or fewer, reads as 0.
double FITSImage::headerValue(std::string_view keyword) const {
    for (const auto& card : header_) {
        if (std::string_view(card).starts_with(keyword)) {
            return card.size() > 10 ? leadingDouble(std::string_view(card).substr(10)) : 0;
        }
    }
    return 0;
}

double FITSImage::exposure() const {
    return headerValue("EXPOSURE");
}

double FITSImage::pixelWidth() const {
    const double value = headerValue("XPIXSZ");
    // A zero XPIXSZ, whether missing or written as 0, falls back to PIXSIZE1; the same holds for
    // YPIXSZ and PIXSIZE2.
    return value == 0 ? headerValue("PIXSIZE1") : value;
}

double FITSImage::pixelHeight() const {
    const double value = headerValue("YPIXSZ");
    return value == 0 ? headerValue("PIXSIZE2") : value;
}

double FITSImage::horiznotalBinning() const {
    return headerValue("XBINNING");
}
double FITSImage::verticalBinning() const {
    return headerValue("YBINNING");
}
double FITSImage::focalLength() const {
    return headerValue("FOCALLEN");
}
double FITSImage::aperture() const {
    return headerValue("APERTURE");
}

double FITSImage::criticalFocusZone() const {
    // The smaller binned pixel side is used. For focal 1000, pixels 3.76 and 3.8 at binning 1, and
    // aperture 200, the result is 1000 × 3.76 / 200 = 18.8. Any zero factor gives 0.
    const double focal = focalLength();
    const double pixel =
        std::min(pixelWidth() * horiznotalBinning(), pixelHeight() * verticalBinning());
    const double apertureValue = aperture();
    if (focal == 0 || pixel == 0 || apertureValue == 0) {
        return 0;
    }
    return focal * pixel / apertureValue;
}

void FITSImage::clearMarkers() {
    std::lock_guard lock(markersMutex_);
    markers_.clear();
}

void FITSImage::setMarker(ImagePoint point) {
    std::lock_guard lock(markersMutex_);
    markers_.assign(1, point);
}

void FITSImage::addMarker(ImagePoint point) {
    std::lock_guard lock(markersMutex_);
    markers_.push_back(point);
}

std::vector<ImagePoint> FITSImage::markers() const {
    std::lock_guard lock(markersMutex_);
    return markers_;
}

void FITSImage::setMarkerColor(std::optional<Color> color, double size) {
    auto& settings = overlaySettings();
    std::lock_guard lock(settings.mutex);
    settings.markerColor = color;
    settings.markerSize = size;
}

void FITSImage::setCrosshairColor(std::optional<Color> color) {
    auto& settings = overlaySettings();
    std::lock_guard lock(settings.mutex);
    settings.crosshairColor = color;
}

Color FITSImage::markerColorForDrawing() {
    auto& settings = overlaySettings();
    std::lock_guard lock(settings.mutex);
    // With no colour set, or after it was cleared with an empty value, the default is stored and
    // used from then on; crosshairColorForDrawing does the same with green.
    if (!settings.markerColor) {
        settings.markerColor = kOrange;
    }
    return *settings.markerColor;
}

double FITSImage::markerSize() {
    auto& settings = overlaySettings();
    std::lock_guard lock(settings.mutex);
    return settings.markerSize;
}

Color FITSImage::crosshairColorForDrawing() {
    auto& settings = overlaySettings();
    std::lock_guard lock(settings.mutex);
    if (!settings.crosshairColor) {
        settings.crosshairColor = kGreen;
    }
    return *settings.crosshairColor;
}
