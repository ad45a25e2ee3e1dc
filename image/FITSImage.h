#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

#include "image/FITSStar.h"
#include "image/FITSSun.h"
#include "image/Geometry.h"
#include "support/Color.h"

class PlaneRecycler;

// A frame as 16-bit planes (gray, or red, green and blue, or both after
// demosaicing) with its FITS header cards, statistics, display stretch points,
// overlays and processing. Sample index = row * width + column; memory row 0 is
// the first row of the FITS data and the top row on screen.
//
// Images are shared through std::shared_ptr. An image is used by one thread at a
// time (built on a camera's thread, then handed to the main queue); only the
// marker list and the statistics deferred by withPixels are guarded, since
// markers may be set from another thread and the statistics are filled in by the
// first reader.
class FITSImage {
  public:
    using Plane = std::vector<uint16_t>;

    // The largest plane accepted from files and callers. Guide cameras stay far
    // below it; it keeps a hostile or corrupt size from becoming a huge allocation.
    static constexpr int64_t kMaxPixelsPerPlane = 100'000'000;

    // An empty image: no planes, empty header and marker lists, no Bayer mask.
    FITSImage();
    ~FITSImage();
    FITSImage(const FITSImage&) = delete;
    FITSImage& operator=(const FITSImage&) = delete;

    // ---- Construction from samples and images (FITSImage.cpp) ----

    // Adopts the plane (no copy). Nothing when the size is not positive, too
    // large, or does not match the plane. The statistics (histogram()) are those
    // of the pixels as adopted, but are computed only when first needed: by the
    // first read of one of them, or before the first call that can change a
    // plane (a processing or painting call, releaseGray, or the writable plane
    // pointers), so the frame can be handed on at once.
    static std::shared_ptr<FITSImage> withPixels(int width, int height, Plane gray);
    // The same, for a plane taken from the recycler: the image gives its gray
    // plane back to it when it is destroyed. A null recycler is allowed.
    static std::shared_ptr<FITSImage> withPixels(int width, int height, Plane gray,
                                                 std::shared_ptr<PlaneRecycler> recycler);
    static std::shared_ptr<FITSImage> withPixels(int width, int height, Plane red, Plane green,
                                                 Plane blue);
    // The sum (clipped to 65535) or the mean of the gray planes of the images.
    // Nothing when the list is empty or an image has no gray plane of the first
    // image's size.
    static std::shared_ptr<FITSImage> withImages(
        const std::vector<std::shared_ptr<const FITSImage>>& images, bool average);

    // ---- Files (FITSImageFile.cpp, FITSImageSave.cpp, FITSImageBitmap.cpp) ----

    // A FITS image: its header cards, its pixels as 16-bit planes (two axes give
    // the gray plane, three axes the colour planes; 32- and 64-bit data are
    // rescaled to 0..65535) and, with HDU 0, the type of every HDU in the file. The
    // path may end in an HDU number in square brackets, which selects that HDU; a
    // path without one opens the primary HDU (hdu 0). Nothing, with one log line,
    // when the file cannot be read or the HDU holds no image.
    static std::shared_ptr<FITSImage> withPath(const std::string& path);
    static std::shared_ptr<FITSImage> withPath(const std::string& path, int hdu);
    // The same for a caller that reports a failure itself: nothing, with the
    // reason in `failure` ("cannot open: No such file or directory") and no
    // log line, when the file cannot be read.
    static std::shared_ptr<FITSImage> withPath(const std::string& path, int hdu,
                                               std::string& failure);
    // A colour image from the bytes, or the file (a path or a file: URL), of a
    // picture Qt can decode (PNG, JPEG, TIFF...); its header is empty.
    static std::shared_ptr<FITSImage> withData(std::span<const uint8_t> bytes);
    static std::shared_ptr<FITSImage> withURL(const std::string& location);
    // Writes the image as unsigned 16-bit FITS with its non-structural header cards.
    // An existing file is replaced when `replace` is set; otherwise the first free
    // "<path without extension>-001.fits" ... "-099.fits" is written. Returns the
    // path written, or nothing (with one log line) on failure.
    std::optional<std::string> saveTo(const std::string& path, bool replace) const;

    // ---- Header cards (FITSImage.cpp) ----

    std::vector<std::string>& header() { return header_; }
    const std::vector<std::string>& header() const { return header_; }
    // The number after the first card that begins with the keyword; 0 when none.
    double headerValue(std::string_view keyword) const;
    double exposure() const;
    double pixelWidth() const;
    double pixelHeight() const;
    double horiznotalBinning() const;
    double verticalBinning() const;
    double focalLength() const;
    double aperture() const;
    double criticalFocusZone() const;

    // ---- Planes and fields ----

    int width() const { return width_; }
    int height() const { return height_; }
    size_t pixelCount() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }
    bool hasPlane() const { return !gray_.empty() || !red_.empty(); }
    // Moves the gray plane out, leaving the image without one: how the buffer of
    // an image that no one uses any more is recycled for a new one.
    Plane releaseGray() {
        settleStatistics();
        return std::exchange(gray_, {});
    }

    // The plane buffers themselves; nullptr when the plane is absent.
    uint16_t* gray() {
        settleStatistics();
        return data(gray_);
    }
    const uint16_t* gray() const { return data(gray_); }
    uint16_t* red() {
        settleStatistics();
        return data(red_);
    }
    const uint16_t* red() const { return data(red_); }
    uint16_t* green() {
        settleStatistics();
        return data(green_);
    }
    const uint16_t* green() const { return data(green_); }
    uint16_t* blue() {
        settleStatistics();
        return data(blue_);
    }
    const uint16_t* blue() const { return data(blue_); }

    const std::string& path() const { return path_; }
    double depth() const { return depth_; }
    int hduCount() const { return static_cast<int>(hduTypes_.size()); }
    const std::vector<int>& hduTypes() const { return hduTypes_; }
    double focusError() const { return focusError_; }

    double min() const {
        settleStatistics();
        return min_;
    }
    double max() const {
        settleStatistics();
        return max_;
    }
    double average() const {
        settleStatistics();
        return average_;
    }
    double autoBlack() const {
        settleStatistics();
        return autoBlack_;
    }
    double autoWhite() const {
        settleStatistics();
        return autoWhite_;
    }

    double bayerRed() const { return bayerRed_; }
    void setBayerRed(double value) { bayerRed_ = value; }
    double bayerGreen() const { return bayerGreen_; }
    void setBayerGreen(double value) { bayerGreen_ = value; }
    double bayerBlue() const { return bayerBlue_; }
    void setBayerBlue(double value) { bayerBlue_ = value; }
    int maskType() const { return maskType_; }
    void setMaskType(int value) { maskType_ = value; }
    int bayerOffsetX() const { return bayerOffsetX_; }
    void setBayerOffsetX(int value) { bayerOffsetX_ = value; }
    int bayerOffsetY() const { return bayerOffsetY_; }
    void setBayerOffsetY(int value) { bayerOffsetY_ = value; }
    double black() const { return black_; }
    void setBlack(double value) { black_ = value; }
    double white() const { return white_; }
    void setWhite(double value) { white_ = value; }
    bool crosshair() const { return crosshair_; }
    void setCrosshair(bool value) { crosshair_ = value; }
    const ImageRect& frame() const { return frame_; }
    void setFrame(const ImageRect& value) { frame_ = value; }
    const std::optional<FITSSun>& sunMarker() const { return sunMarker_; }
    void setSunMarker(std::optional<FITSSun> value) { sunMarker_ = std::move(value); }

    // ---- Markers (FITSImage.cpp), each under the marker list's lock ----

    void clearMarkers();
    void setMarker(ImagePoint point);
    void addMarker(ImagePoint point);
    std::vector<ImagePoint> markers() const;

    // Class-wide overlay settings shared by all images. The marker colour is
    // none until set (orange is stored at the first drawing without one), the
    // marker size 10, the crosshair colour none (green is stored on first use).
    static void setMarkerColor(std::optional<Color> color, double size);
    static void setCrosshairColor(std::optional<Color> color);
    static Color markerColorForDrawing();
    static double markerSize();
    static Color crosshairColorForDrawing();

    // ---- Statistics and display (FITSImageStatistics.cpp, FITSImageRendering.cpp) ----

    // Statistics of every third sample (of the colour planes when the image has
    // them, else of the gray plane): min, max, average, the automatic black and
    // white points (0.3 % clipped at each end of a 1001-bin histogram) and the
    // histogram picture. Without a plane only the picture is dropped.
    void histogram();
    // The 143 x 70 histogram picture of the last histogram(); null when none.
    QImage histogramImage() const {
        settleStatistics();
        return histogramImage_;
    }
    // The whole frame stretched between black() and white() (Format_RGB888, row 0
    // at the top). A gray sample of 65535 is drawn pure red as the saturation
    // mark. The buffer is kept and reused by later calls; a picture a caller still
    // holds is never changed by them. Null when the image has no plane.
    QImage image();
    // The display picture (Format_RGB32) for showing the frame enlarged by
    // `scale` (the viewer passes 1 / zoom), with the star markers, the sun
    // circle, the frame rectangle and the crosshair. Its logical size
    // (QImage::deviceIndependentSize()) is W x H = width x scale by height x
    // scale, and every overlay is placed in those logical units exactly as for
    // that size: a marker at image point (x, y) is centred on ((x + 0.5) s,
    // H - (y - 0.5) s) with Qt's y pointing down, and its arms run from 3 to
    // markerSize() logical units off the centre.
    // At scale <= 1 the picture holds that many pixels (rounded; device pixel
    // ratio 1), each the mean of the stretched pixels it covers.
    // At scale > 1 it is not enlarged: it holds the frame's own pixels and has a
    // device pixel ratio of 1 / scale, so a view that draws it at its logical size
    // does the enlarging. The overlays are then rasterised at the frame's
    // resolution: one-pixel lines show `scale` screen pixels wide and the short
    // marker arms cover only a few frame pixels. Null without a plane or for a
    // scale that is not a positive number.
    QImage imageScaledBy(double scale);
    // Pictures a viewer keeps from one frame to the next, so that showing a frame
    // allocates none: the stretched frame a shrunk picture is averaged from, and
    // two display pictures, so that one may still be on screen while the other
    // is drawn. A picture someone else still holds is never drawn into.
    struct DisplayBuffers {
        QImage stretched;
        std::array<QImage, 2> pictures;
    };
    // The same picture, drawn into the kept buffers where they fit; the result
    // shares its pixels with one of `buffers.pictures`.
    QImage imageScaledBy(double scale, DisplayBuffers& buffers);
    // "[c, d] = v" (gray) or "[c, d] = r:g:b" (colour) for the sample under the
    // point (y counted up from the bottom row); empty outside the frame.
    std::string value(ImagePoint point) const;

    // ---- Processing (FITSImageProcessing.cpp with Demosaic, BoxBlur, PlaneGeometry) ----

    // Subtracts the dark's gray plane from this gray plane; a sample below its
    // dark sample keeps its value. A dark of this image's size is used whole.
    // Otherwise the dark's frame() rectangle (a camera subframe in unbinned sensor
    // pixels, origin counted from the bottom) is divided by this frame's binning
    // (its XBINNING and YBINNING cards, else the dark's, else 1); when that window
    // has this image's size and lies inside the dark, it is subtracted. Anything
    // else leaves the image as it is.
    void substractDarkFrame(const FITSImage& dark);
    // The same with `darkFrame` in place of the dark's frame() rectangle, so that a
    // dark shared between threads is never changed.
    void substractDarkFrame(const FITSImage& dark, const ImageRect& darkFrame);
    // Cuts the planes down to the rectangle (pixels, origin counted from the
    // bottom edge: its top memory row is height - y - h), then runs histogram().
    // A rectangle reaching past an edge is clipped to the frame; one that does not
    // overlap it (or is not a number) changes nothing and gives false. frame() is
    // kept.
    bool subframe(const ImageRect& rect);
    // Builds the red, green and blue planes from the gray plane by the Bayer mask
    // (maskType() 0: red-green-green-blue from the Bayer offsets; 1: complementary
    // colours) scaled by the channel factors. Old colour planes are dropped first;
    // without a mask type or with an offset below 0 nothing more happens. The
    // statistics are not recomputed.
    void debayer();
    // Remembers the offsets and shifts the gray plane (else the colour planes)
    // cyclically as one flat array by round(x) columns and round(-y) rows:
    // positive x moves the content left, positive y moves it down the memory rows.
    void scrollXY(double x, double y);
    void flipVertical();
    void flipHorizontal();
    // Quarter turns clockwise and counter-clockwise; width and height swap.
    void rotateRight();
    void rotateLeft();
    // Scales each odd row of the gray plane to the mean of its two neighbours.
    // A row of mean 0 stays as it is.
    void deinterlace();
    // An estimate of the median sample (gray plane, else red) from a 1001-bin
    // histogram over mean +/- one standard deviation; the common value of a flat
    // plane; -1 without a plane.
    double median() const;
    // Three box blurs approximating a Gaussian of the given sigma, on the gray
    // plane and on the colour planes.
    void blur(int sigma);

    // ---- Guide-star detection (FITSImageStars.cpp) ----
    // These read the sample of (x, y) from memory row height - y, so the 9 x 9
    // window around (x, y) covers columns x - 4 ... x + 4 and memory rows
    // height - y - 4 ... height - y + 4.

    // The best-scoring candidate of the columns point.x - radius ... point.x +
    // radius - 1 and the rows likewise (the first maximum, x in the outer loop),
    // or nothing when no score exceeds 50. Candidates keep m = max(radius, 5)
    // from the edges (m <= x < width - m, m <= y < height - m), so their window
    // lies inside the plane. Reads the gray plane, else the red one.
    std::optional<FITSStar> findStar(ImagePoint point, int radius) const;
    // Moves the star to the weighted centroid of the 9 x 9 window around its
    // rounded position and sets its total weight (0 for a flat window, which
    // keeps the position). Reads the gray plane only; a window that would leave
    // the plane changes nothing.
    void updatePosition(FITSStar& star) const;
    // Runs findStar at the centre of every square of side 2 * radius + 1 that
    // fits the frame, column by column, and replaces the markers by the stars.
    std::vector<FITSStar> findStarsWithRadius(int radius);

    // ---- Solar disc detection (FITSImageSun.cpp, SunDiscSearch*.cpp) ----
    // These read the sample of (x, y) from memory row height - 1 - y, and the
    // gray plane only. The image is never changed.

    // Mode 0 measures a whole disc by the centroid of the samples above the
    // threshold and a radius search; mode 1 locates a disc of the given diameter,
    // also when part of it is missing. `treshold` is a fraction of full scale.
    // Nothing when no disc is found, for another mode, or without a gray plane.
    std::optional<FITSSun> findSun(double diameter, double treshold, int mode) const;

    // ---- Profile fit and focusing mask (FITSImagePSF.cpp, FITSImageFocus.cpp) ----

    // Measures the star over the 9 x 9 window around its rounded position (the
    // window and weights of updatePosition, on the gray plane, else the red one):
    // moves it to the weighted centroid and sets total, then fits a rotated
    // elliptical Gaussian by a three-pass grid search and sets sx >= sy (widths in
    // pixels) and theta (angle of the sx axis, counter-clockwise from the x axis
    // with y up, defined modulo pi), hfd (the half-flux radius: the distance of
    // the window sample at which the flux summed from the centre outwards reaches
    // half the window's excess over its minimum), peak (the raw sample at the
    // rounded position) and background (the window's minimum).
    // A window that would leave the plane sets only sx = sy = 0; a window with
    // nothing to weigh keeps the position and sets total, background, peak,
    // theta, sy and sx to 0. Without a plane nothing changes.
    void updatePSF(FITSStar& star) const;
    // The (2 size + 1)-pixel square around the point as a focusing-mask picture
    // (Format_RGB888, top row = image row point.y + size, read from memory row
    // height - 1 - y): each sample stretched between black() and white(), levels
    // below 50 cut to black, a colour sample the mean of its channels' levels;
    // pixels off the image are black. With `detect` runs error() on it, else sets
    // focusError() to 0. Nothing without a plane, for a point off the image, or
    // (with a log line) for a size outside 1 ... 150. The picture is the caller's
    // own; the image keeps its working buffer for the next call.
    QImage bahtinovImage(ImagePoint point, int size, bool detect);
    // Finds the main and side spikes of the focusing-mask picture (a square; its
    // red channel is read) among the strongest border-to-border lines, sets
    // focusError() and draws the side spikes in blue and the main spike in green
    // when |focusError()| is within the critical focus zone, else in orange.
    // focusError() is the signed distance in pixels of the main spike from the
    // crossing of the side spikes (positive when a main spike that is not
    // horizontal passes right of it), converted through the header's optics
    // (focal length, aperture, pixel size and binning) when they give a critical
    // focus zone; 0 when the spikes are not all found.
    void error(QImage& picture);

    // ---- Synthetic sky (FITSImageSynthetic.cpp) ----
    // Painters of the simulated camera. Positions are whole-frame pixel positions
    // to which the offsets of the last scrollX are added, plus a random sub-pixel
    // jitter; y is taken as a memory row (counted from the top). Random values come
    // from the C library generator.

    // Adds sensor noise to the gray plane (with replace, makes it pure noise) and
    // sets the hot column; a colour image gets weaker noise in each plane and no
    // hot column. Ends with histogram.
    void randomNoise(bool replace);
    // Adds one Gaussian star of the amplitude (sigma 1 pixel) to the gray plane,
    // with 16-bit wrap-around; a star within 10 pixels of an edge is skipped.
    void starXYA(double x, double y, double amplitude);
    // The five stars of the simulated field.
    void randomStars();
    // A saturated solar disc of radius 180 with a halo; when eclipse is below
    // 1000, a moon of radius 190 offset by it along both axes.
    void sunXYEclipse(double x, double y, double eclipse);
    // The sun at the frame centre; with eclipse, a moon that crosses it by 2
    // pixels a frame (a counter shared by all images drives it).
    void randomSun(bool eclipse);
    // Repeated 3 x 3 mean filter of the gray plane.
    void blur2(int passes);

  private:
    // The file at the path as withPath reads it; nothing, with the reason in
    // `failure` and `opened` telling whether the file could be opened, when
    // it cannot be read.
    static std::shared_ptr<FITSImage> load(const std::string& path, int hdu, std::string& failure,
                                           bool& opened);

    static uint16_t* data(Plane& plane) { return plane.empty() ? nullptr : plane.data(); }
    static const uint16_t* data(const Plane& plane) {
        return plane.empty() ? nullptr : plane.data();
    }
    static bool validSize(int width, int height);
    // Computes the statistics withPixels deferred, if they are still owed. Every
    // call that reads them, or that can change a plane or the size, runs this
    // first.
    void settleStatistics() const {
        if (statisticsPending_.load(std::memory_order_acquire)) {
            settlePendingStatistics();
        }
    }
    void settlePendingStatistics() const;
    void computeStatistics() const;

    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> bahtinov_;
    int bahtinovRadius_ = 0;
    // The statistics: written by computeStatistics(), which a const reader may
    // run for the deferred ones (under statisticsMutex_).
    mutable std::mutex statisticsMutex_;
    mutable std::atomic<bool> statisticsPending_ = false;
    mutable QImage histogramImage_;
    mutable std::mutex markersMutex_;
    std::vector<ImagePoint> markers_;
    double scrollX_ = 0;
    double scrollY_ = 0;
    bool crosshair_ = false;
    int maskType_ = -1;
    int bayerOffsetX_ = -1;
    int bayerOffsetY_ = -1;
    std::string path_;
    std::vector<std::string> header_;
    double depth_ = 0;
    Plane gray_;
    Plane red_;
    Plane green_;
    Plane blue_;
    mutable double min_ = 0;
    mutable double max_ = 0;
    mutable double average_ = 0;
    mutable double autoBlack_ = 0;
    mutable double autoWhite_ = 0;
    double bayerRed_ = 1;
    double bayerGreen_ = 1;
    double bayerBlue_ = 1;
    double black_ = 0;
    double white_ = 0;
    std::vector<int> hduTypes_;
    double focusError_ = 0;
    std::optional<FITSSun> sunMarker_;
    ImageRect frame_;
    QImage display_;  // the stretched picture that image() keeps and reuses
    std::shared_ptr<PlaneRecycler> recycler_;  // takes the gray plane back, when set
};
