#pragma once

#include <array>
#include <cstdint>

#include "image/StarWindow.h"

// Measurements of a star's profile over its 9 x 9 window. The samples are the
// window's excess over its low value, indexed like StarWindow::index (the
// bottom row first); the centre is the sub-pixel star position in window units,
// (0, 0) being the bottom-left sample and (4, 4) the middle one.
namespace StarProfile {

using Samples = std::array<int32_t, StarWindow::kSamples>;

struct Point {
    double x = 0;
    double y = 0;
};

// Widths along the major and minor axes (sx >= sy) and the angle of the major
// axis, counter-clockwise from the x axis with y pointing up.
struct Ellipse {
    double sx = 0;
    double sy = 0;
    double theta = 0;
};

// Fits B + A exp(-(a dx^2 + 2b dx dy + c dy^2)) by a grid search in three passes
// of finer steps (0.5, 0.05, 0.005), each centred on the best triple so far, from
// sx = sy = 2.6 and an angle of pi / 2. A is the middle sample and B the smaller of
// two opposite corners; the score is the standard deviation of the residuals.
Ellipse fitRotatedGaussian(const Samples& samples, Point centre);

// The distance from the centre of the sample whose running sum, samples taken
// nearest first, reaches half the window's sum; the innermost sample alone never
// counts. 0 when no sample does.
double halfFluxRadius(const Samples& samples, Point centre);

}  // namespace StarProfile
