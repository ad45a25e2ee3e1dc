#pragma once

#include <optional>
#include <vector>

#include "image/FITSImage.h"
#include "image/FITSStar.h"

// What the search of one displayed frame gave. Only Found lets a calibration or
// guiding step run on the frame: the others hand it to the manual guide panel.
enum class VPTrackingResult {
    Untracked,  // star mode with no star picked: nothing was searched
    Found,      // the star, or an accepted solar disc, was found in this frame
    Lost,       // no star near the marker, or no disc in the frame
    Rejected,   // a disc too far from the lock position or of the wrong size while guiding
};

// The guide star (or, in solar mode, the disc centre) followed from frame to frame:
// its marker, the lock position and the offset histories in the error unit
// (VPErrorScale), newest
// last. Positions are frame pixels, y counted up from the bottom edge.
struct VPTrackingState {
    std::optional<FITSStar> marker;
    double xOrigin = 0;
    double yOrigin = 0;
    std::vector<double> xx;
    std::vector<double> yy;
    double sunDiameter = 0;  // of the disc found in the last frame while calibrating

    void clearHistories() {
        xx.clear();
        yy.clear();
    }
};

// The solar controls of the calibration panel.
struct VPSolarControls {
    double discDiameter = 0;  // expected disc diameter in pixels
    double noiseTreshold = 0;
    int eclipseMode = 0;
};

// The star and the disc are searched this far, in pixels, around their last place.
inline constexpr int kTrackingRadius = 5;

// Star mode. With no marker the frame's markers and the histories are cleared.
// Otherwise the star is searched around the marker: when found, the marker moves to
// its centroid, the frame shows it and the offsets from the lock position times
// `resolution` (error units per pixel) are appended; when not, nothing changes.
VPTrackingResult trackStar(FITSImage& frame, VPTrackingState& state, double resolution);

// Solar mode. A disc found becomes the marker (the lock position too when the
// histories are empty); none found clears the marker. While guiding (and not
// calibrating) a disc is accepted only by solarFrameAccepted, and a rejected one
// clears the marker as well; the histories grow only for accepted discs.
VPTrackingResult trackSun(FITSImage& frame, VPTrackingState& state, const VPSolarControls& controls,
                          bool calibrating, bool guiding, double resolution);

// A disc offset (dx, dy) from the lock position with diameter d is accepted when
// |dx| and |dy| are below the expected diameter and d lies within a fifth of it,
// all strictly; an expected diameter of 0 accepts nothing.
bool solarFrameAccepted(double dx, double dy, double diameter, double expected);
