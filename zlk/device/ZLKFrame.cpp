/*
 * Turns a camera frame into a FITS image. The constructor picks where the camera writes: a RAW16
 * frame goes into a 16-bit vector that the image later adopts, and any other mode goes into the
 * caller's scratch buffer of width × height × bytesPerPixel bytes. image() then converts those
 * bytes into planes. A frame that fails sizeFits gets zero pixels and zero size, so fits() is
 * false and image() returns null. The two free conversions repeat the size check for callers that
 * already hold the bytes.
 */
#include "zlk/device/ZLKFrame.h"

#include <string>
#include <utility>

#include "image/FITSImage.h"
#include "zlk/ZlkTypes.h"
#include "zlk/device/ZLKBgrSplit.h"

namespace {

// Both sides must be positive. The product is taken in 64 bits, so a size such as 50000 × 50000 is
// compared against FITSImage::kMaxPixelsPerPlane instead of overflowing int.
bool sizeFits(int width, int height) {
    return width > 0 && height > 0 &&
           static_cast<int64_t>(width) * height <= FITSImage::kMaxPixelsPerPlane;
}

}  // namespace

ZLKFrame::ZLKFrame(int width, int height, int mode, std::vector<uint8_t>& scratch)
    : width_(width), height_(height), mode_(mode) {
    pixels_ =
        sizeFits(width, height) ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
    const size_t bytes = pixels_ * static_cast<size_t>(bytesPerPixel(mode));
    if (mode == kZlkRaw16) {
        raw16_.resize(pixels_);
        bytes_ = reinterpret_cast<uint8_t*>(raw16_.data());
    } else {
        // The scratch buffer only grows, so a smaller frame reuses the storage of an earlier,
        // larger one.
        if (scratch.size() < bytes) {
            scratch.resize(bytes);
        }
        bytes_ = scratch.data();
    }
    size_ = static_cast<long>(bytes);
}

int ZLKFrame::bytesPerPixel(int mode) {
    switch (mode) {
        case kZlkRgb24:
            return 3;
        case kZlkRaw16:
            return 2;
        default:
            return 1;
    }
}

std::string ZLKFrame::unfitReason() const {
    if (fits()) {
        return {};
    }
    if (width_ <= 0 || height_ <= 0) {
        return "the frame of " + std::to_string(width_) + " x " + std::to_string(height_) +
               " pixels is empty";
    }
    return "the frame of " + std::to_string(width_) + " x " + std::to_string(height_) +
           " pixels is larger than an image can be";
}

std::shared_ptr<FITSImage> ZLKFrame::image() {
    if (pixels_ == 0) {
        return nullptr;
    }
    switch (mode_) {
        case kZlkRaw16:
            // std::exchange moves the filled plane into the image and leaves raw16_ empty.
            return FITSImage::withPixels(width_, height_, std::exchange(raw16_, {}));
        case kZlkRgb24:
            return zlkColourImageFromBgr(width_, height_, bytes_);
        default:
            return zlkGrayImageFrom8Bit(width_, height_, bytes_);
    }
}

std::shared_ptr<FITSImage> zlkGrayImageFrom8Bit(int width, int height, const uint8_t* bytes) {
    if (!sizeFits(width, height)) {
        return nullptr;
    }
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    FITSImage::Plane gray(n);
    uint16_t* out = gray.data();
#pragma omp simd
    for (size_t i = 0; i < n; ++i) {
        // Shifting left by 8 spreads 0..255 over 0..65280; for example, 200 becomes 51200.
        out[i] = static_cast<uint16_t>(bytes[i] << 8);
    }
    return FITSImage::withPixels(width, height, std::move(gray));
}

std::shared_ptr<FITSImage> zlkColourImageFromBgr(int width, int height, const uint8_t* bytes) {
    if (!sizeFits(width, height)) {
        return nullptr;
    }
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    FITSImage::Plane red(n), green(n), blue(n);
    zlkSplitBgr(bytes, n, red.data(), green.data(), blue.data());
    return FITSImage::withPixels(width, height, std::move(red), std::move(green), std::move(blue));
}
