#pragma once

#include <string>

class FITSImage;
class Settings;

// The binning a frame was taken with, as its XBINNING and YBINNING cards say; a
// frame without them (0) was not binned.
struct VPFrameBinning {
    double horizontal = 1;
    double vertical = 1;

    static VPFrameBinning of(const FITSImage& frame);

    friend bool operator==(const VPFrameBinning&, const VPFrameBinning&) = default;
};

// The one unit of guiding errors, star offsets and their RMS statistics,
// wherever the window and the INDI device show them: pixels, unless the image
// scale is known, then arcseconds. The image scale is known when the camera
// controller could compute the setting "resolution" (arcseconds per pixel) from
// a focal length and the camera's pixel size; a value that is absent, not
// finite or not above 0 counts as unknown. "resolution" is the scale of one
// unbinned sensor pixel: a figure measured in the pixels of a binned frame is
// converted with binned(). Pulses and the guiding limits of the calibration
// panel stay in seconds and pixels.
struct VPErrorScale {
    double perPixel = 1.0;  // units per pixel: arcseconds per pixel, or 1
    bool arcseconds = false;

    // The scale of one unbinned pixel.
    static VPErrorScale load(const Settings& settings);

    // The scale of the pixels of a frame taken with the binning: a binned pixel
    // spans the mean of the two factors in sensor pixels, as "resolution" is the
    // mean of the two pixel sides. A factor that is not a finite number of at
    // least 1 counts as 1. Pixels stay pixels.
    VPErrorScale binned(const VPFrameBinning& binning) const;

    // "arcsec" or "px", after a number.
    std::string abbreviation() const { return arcseconds ? "arcsec" : "px"; }
    // "arcseconds" or "pixels", in titles.
    std::string name() const { return arcseconds ? "arcseconds" : "pixels"; }

    friend bool operator==(const VPErrorScale&, const VPErrorScale&) = default;
};
