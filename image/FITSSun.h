#pragma once

#include "image/Geometry.h"

// The solar-disc marker: centre in image coordinates and diameter in pixels.
struct FITSSun {
    double x = 0;
    double y = 0;
    double diameter = 0;
    double treshold = 0;

    static FITSSun sunWithX(double x, double y, double diameter) {
        FITSSun sun;
        sun.x = x;
        sun.y = y;
        sun.diameter = diameter;
        return sun;
    }
    ImagePoint point() const { return {x, y}; }
};
