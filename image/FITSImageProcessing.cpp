#include <algorithm>
#include <cmath>
#include <numeric>

#include "image/BoxBlur.h"
#include "image/Demosaic.h"
#include "image/FITSImage.h"
#include "image/PlaneGeometry.h"
#include "image/PlaneMedian.h"

namespace {

using plane_geometry::Window;

bool hasColour(const FITSImage::Plane& red, const FITSImage::Plane& green,
               const FITSImage::Plane& blue) {
    return !red.empty() && !green.empty() && !blue.empty();
}

// Applies `operation` to the gray plane and, when all three exist, to the
// colour planes.
template <typename Operation>
void forEachPlane(FITSImage::Plane& gray, FITSImage::Plane& red, FITSImage::Plane& green,
                  FITSImage::Plane& blue, Operation operation) {
    if (!gray.empty()) {
        operation(gray);
    }
    if (hasColour(red, green, blue)) {
        operation(red);
        operation(green);
        operation(blue);
    }
}

// p - d where the sample reaches its dark sample; a darker sample is kept. The
// rows are vectorised at every optimisation level that vectorises at all (at -O2
// the compiler's cheap cost model alone would leave them scalar).
void subtractWindow(uint16_t* samples, int width, int height, const uint16_t* dark, int darkWidth,
                    const Window& window) {
    for (int row = 0; row < height; ++row) {
        uint16_t* out = samples + static_cast<size_t>(row) * static_cast<size_t>(width);
        const uint16_t* darkRow =
            dark + static_cast<size_t>(window.top + row) * static_cast<size_t>(darkWidth) +
            static_cast<size_t>(window.left);
#pragma omp simd
        for (int column = 0; column < width; ++column) {
            const uint16_t sample = out[column];
            const uint16_t darkSample = darkRow[column];
            out[column] =
                sample >= darkSample ? static_cast<uint16_t>(sample - darkSample) : sample;
        }
    }
}

double binningFactor(double own, double dark) {
    if (own >= 1) {
        return own;
    }
    return dark >= 1 ? dark : 1;
}

// The window of the dark that a subframe of `frame` (unbinned sensor pixels,
// origin counted from the bottom) covers at the given binning, when it is the
// size of the image and lies inside the dark.
std::optional<Window> darkWindow(const ImageRect& frame, double horizontalBinning,
                                 double verticalBinning, int width, int height, int darkWidth,
                                 int darkHeight) {
    const double left = std::trunc(frame.x / horizontalBinning);
    const double bottom = std::trunc(frame.y / verticalBinning);
    const double windowWidth = std::trunc(frame.width / horizontalBinning);
    const double windowHeight = std::trunc(frame.height / verticalBinning);
    if (windowWidth != width || windowHeight != height) {
        return std::nullopt;
    }
    const double top = darkHeight - bottom - windowHeight;
    if (!(left >= 0) || !(top >= 0) || left + windowWidth > darkWidth ||
        top + windowHeight > darkHeight) {
        return std::nullopt;
    }
    return Window{static_cast<int>(left), static_cast<int>(top), width, height};
}

// The whole part of `value`, reduced to (-modulus, modulus) with the sign of
// `value`; 0 for a value that is not a number.
int64_t wholeRemainder(double value, int modulus) {
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<int64_t>(std::fmod(std::round(value), modulus));
}

}  // namespace

void FITSImage::substractDarkFrame(const FITSImage& dark) {
    substractDarkFrame(dark, dark.frame_);
}

void FITSImage::substractDarkFrame(const FITSImage& dark, const ImageRect& darkFrame) {
    settleStatistics();
    if (gray_.empty() || dark.gray_.empty()) {
        return;
    }
    if (dark.width_ == width_ && dark.height_ == height_) {
        subtractWindow(gray_.data(), width_, height_, dark.gray_.data(), dark.width_,
                       Window{0, 0, width_, height_});
        return;
    }
    const auto window =
        darkWindow(darkFrame, binningFactor(horiznotalBinning(), dark.horiznotalBinning()),
                   binningFactor(verticalBinning(), dark.verticalBinning()), width_, height_,
                   dark.width_, dark.height_);
    if (window) {
        subtractWindow(gray_.data(), width_, height_, dark.gray_.data(), dark.width_, *window);
    }
}

bool FITSImage::subframe(const ImageRect& rect) {
    // Owed statistics need not be settled first: a cut recomputes them all, and
    // a rectangle that is refused changes nothing.
    if (!hasPlane()) {
        return false;
    }
    const auto window =
        plane_geometry::windowFromBottom(rect.x, rect.y, rect.width, rect.height, width_, height_);
    if (!window) {
        return false;
    }
    forEachPlane(gray_, red_, green_, blue_,
                 [&](Plane& plane) { plane = plane_geometry::cut(plane, width_, *window); });
    width_ = window->width;
    height_ = window->height;
    histogram();
    return true;
}

void FITSImage::debayer() {
    settleStatistics();
    if (gray_.empty()) {
        return;
    }
    // Colour planes from an earlier call are written over rather than freed and
    // allocated again: every sample of them is rebuilt.
    demosaic::ColourPlanes planes{std::move(red_), std::move(green_), std::move(blue_)};
    red_.clear();
    green_.clear();
    blue_.clear();
    const demosaic::Settings settings{maskType_, bayerOffsetX_, bayerOffsetY_,
                                      bayerRed_, bayerGreen_,   bayerBlue_};
    if (demosaic::fillColourPlanes(gray_, width_, height_, settings, planes)) {
        red_ = std::move(planes.red);
        green_ = std::move(planes.green);
        blue_ = std::move(planes.blue);
    }
}

void FITSImage::scrollXY(double x, double y) {
    settleStatistics();
    scrollX_ = x;
    scrollY_ = y;
    if (!hasPlane()) {
        return;
    }
    const int64_t shift =
        static_cast<int64_t>(width_) * wholeRemainder(-y, height_) + wholeRemainder(x, width_);
    if (!gray_.empty()) {
        plane_geometry::rotateFlat(gray_, shift);
    } else if (hasColour(red_, green_, blue_)) {
        plane_geometry::rotateFlat(red_, shift);
        plane_geometry::rotateFlat(green_, shift);
        plane_geometry::rotateFlat(blue_, shift);
    }
}

void FITSImage::flipVertical() {
    settleStatistics();
    forEachPlane(gray_, red_, green_, blue_,
                 [&](Plane& plane) { plane_geometry::flipRows(plane, width_, height_); });
}

void FITSImage::flipHorizontal() {
    settleStatistics();
    forEachPlane(gray_, red_, green_, blue_,
                 [&](Plane& plane) { plane_geometry::flipColumns(plane, width_, height_); });
}

void FITSImage::rotateRight() {
    settleStatistics();
    if (!hasPlane()) {
        return;
    }
    forEachPlane(gray_, red_, green_, blue_, [&](Plane& plane) {
        plane = plane_geometry::rotatedRight(plane, width_, height_);
    });
    std::swap(width_, height_);
}

void FITSImage::rotateLeft() {
    settleStatistics();
    if (!hasPlane()) {
        return;
    }
    forEachPlane(gray_, red_, green_, blue_, [&](Plane& plane) {
        plane = plane_geometry::rotatedLeft(plane, width_, height_);
    });
    std::swap(width_, height_);
}

void FITSImage::deinterlace() {
    settleStatistics();
    if (gray_.empty()) {
        return;
    }
    const auto rowAt = [&](int row) {
        return gray_.begin() +
               static_cast<std::ptrdiff_t>(row) * static_cast<std::ptrdiff_t>(width_);
    };
    std::vector<double> means(static_cast<size_t>(height_) + 1);
    for (int row = 0; row < height_; ++row) {
        const uint64_t sum = std::accumulate(rowAt(row), rowAt(row + 1), uint64_t{0});
        means[row] = static_cast<double>(sum) / width_;
    }
    means[height_] = means[height_ - 1];
    for (int row = 1; row < height_; row += 2) {
        const double factor = means[row] / ((means[row - 1] + means[row + 1]) * 0.5);
        if (means[row] == 0 || std::isnan(factor)) {
            continue;  // a row of mean 0 is all zeros and stays so
        }
        std::transform(rowAt(row), rowAt(row + 1), rowAt(row), [factor](uint16_t sample) {
            const double scaled = std::trunc(sample / factor);
            return static_cast<uint16_t>(std::min(scaled, 65535.0));
        });
    }
}

double FITSImage::median() const {
    if (!gray_.empty()) {
        return plane_median::estimate(gray_);
    }
    if (!red_.empty()) {
        return plane_median::estimate(red_);
    }
    return -1;
}

void FITSImage::blur(int sigma) {
    settleStatistics();
    const box_blur::Radii radii = box_blur::radiiForSigma(sigma);
    forEachPlane(gray_, red_, green_, blue_,
                 [&](Plane& plane) { box_blur::blur(plane, width_, height_, radii); });
}
