#pragma once

#include "image/Geometry.h"

// The guide-star marker: its position in image coordinates and the values of the
// detection and of the profile fit.
struct FITSStar {
    double x = 0;
    double y = 0;
    double fit = 0;    // detection score
    double total = 0;  // centroid weight
    double a = 0;
    double sx = 0;  // fitted Gaussian widths and angle
    double sy = 0;
    double theta = 0;
    double hfd = 0;  // half-flux radius (see FITSImage::updatePSF)
    double peak = 0;
    double background = 0;

    static FITSStar starWithX(double x, double y, double fit) {
        FITSStar star;
        star.x = x;
        star.y = y;
        star.fit = fit;
        return star;
    }
    ImagePoint point() const { return {x, y}; }
};
