#pragma once

#include <array>
#include <cstdint>
#include <vector>

// A Gaussian blur approximated by three successive box blurs, each a
// horizontal then a vertical running average with the edges extended. The cost
// per pass does not depend on the radius.
namespace box_blur {

using Radii = std::array<int, 3>;

// The radii of the three boxes whose combined variance is closest to sigma².
Radii radiiForSigma(int sigma);

// Blurs the width x height plane in place.
void blur(std::vector<uint16_t>& plane, int width, int height, const Radii& radii);

}  // namespace box_blur
