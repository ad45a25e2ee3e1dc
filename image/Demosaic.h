#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Colour planes from the raw samples of a colour sensor behind a Bayer mask.
namespace demosaic {

using Plane = std::vector<uint16_t>;

// Mask type 0: red-green-green-blue cells starting at the offsets, red at
// even cell positions. Mask type 1: complementary-colour cells from (0, 0),
// whose second row swaps its two samples every other cell row (the offsets
// only have to be set). Channel factors scale the red, green and blue results.
struct Settings {
    int maskType = -1;
    int offsetX = -1;
    int offsetY = -1;
    double red = 1;
    double green = 1;
    double blue = 1;
};

struct ColourPlanes {
    Plane red;
    Plane green;
    Plane blue;
};

// The red, green and blue planes of the width x height gray plane. Samples no
// cell covers are 0; results are truncated and clamped to 0 ... 65535. Nothing
// when the mask type is neither 0 nor 1 or an offset is below 0.
std::optional<ColourPlanes> colourPlanes(std::span<const uint16_t> gray, int width, int height,
                                         const Settings& settings);

// As above, into `planes`: planes of width x height samples are written over in
// place (every sample, covered or not), others are resized first. False, with
// the planes untouched, when the settings give no demosaicing.
bool fillColourPlanes(std::span<const uint16_t> gray, int width, int height,
                      const Settings& settings, ColourPlanes& planes);

}  // namespace demosaic
