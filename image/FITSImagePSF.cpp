/*
 * Measures one star's shape from the gray plane, or from the red plane when there is no gray
 * plane. The star's position is replaced by the centroid of a window of samples taken around it.
 * The window's samples, minus their lowest value, are then fitted with a rotated Gaussian and a
 * half-flux radius. When no window can be taken, only `sx` and `sy` are cleared. When the window
 * has no flux, all the fit fields are cleared.
 */
#include "image/FITSImage.h"
#include "image/StarProfile.h"
#include "image/StarWindow.h"

void FITSImage::updatePSF(FITSStar& star) const {
    const uint16_t* plane = gray() ? gray() : red();
    if (!plane) {
        return;
    }
    const auto window = StarWindow::around(plane, width_, height_, star.point());
    if (!window) {
        star.sx = 0;
        star.sy = 0;
        return;
    }
    const StarWindow::Centroid centroid = window->centroid();
    if (centroid.total < 1) {
        // Nothing to fit; the position stays, as the centroid's does.
        star.total = 0;
        star.background = 0;
        star.peak = 0;
        star.theta = 0;
        star.sy = 0;
        star.sx = 0;
        return;
    }
    star.x = centroid.x;
    star.y = centroid.y;
    star.total = static_cast<double>(centroid.total);

    StarProfile::Samples excess{};
    // Subtracting the window's lowest sample leaves only the star's excess over background for
    // both fits.
    const auto low = static_cast<int32_t>(window->low());
    for (int i = 0; i < StarWindow::kSamples; ++i) {
        excess[i] = static_cast<int32_t>(window->samples()[i]) - low;
    }
    // The centre is moved into window coordinates, where the window's own centre sits at `kHalf`.
    const StarProfile::Point centre{star.x - window->centreX() + StarWindow::kHalf,
                                    star.y - window->centreY() + StarWindow::kHalf};
    const StarProfile::Ellipse ellipse = StarProfile::fitRotatedGaussian(excess, centre);
    star.sx = ellipse.sx;
    star.sy = ellipse.sy;
    star.theta = ellipse.theta;
    star.hfd = StarProfile::halfFluxRadius(excess, centre);
    star.peak = window->sample(0, 0);
    star.background = window->low();
}
