#pragma once

#include <string>

class Settings;

// The one unit of guiding errors, star offsets and their RMS statistics,
// wherever the window and the INDI device show them: pixels, unless the image
// scale is known, then arcseconds. The image scale is known when the camera
// controller could compute the setting "resolution" (arcseconds per pixel) from
// a focal length and the camera's pixel size; a value that is absent, not
// finite or not above 0 counts as unknown. Pulses and the guiding limits of the
// calibration panel stay in seconds and pixels.
struct VPErrorScale {
    double perPixel = 1.0;  // units per pixel: arcseconds per pixel, or 1
    bool arcseconds = false;

    static VPErrorScale load(const Settings& settings);

    // "arcsec" or "px", after a number.
    std::string abbreviation() const { return arcseconds ? "arcsec" : "px"; }
    // "arcseconds" or "pixels", in titles.
    std::string name() const { return arcseconds ? "arcseconds" : "pixels"; }

    friend bool operator==(const VPErrorScale&, const VPErrorScale&) = default;
};
