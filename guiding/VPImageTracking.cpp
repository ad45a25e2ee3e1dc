/*
 * Follows the guide star or the solar disc between frames. Each call updates the marker in
 * VPTrackingState, draws it on the frame and appends the offset from the lock position, in error
 * units, to the histories.
 */
#include "guiding/VPImageTracking.h"

#include <cmath>

namespace {

void appendOffsets(VPTrackingState& state, double dx, double dy, double resolution) {
    // An offset of 1.5 pixels at 2.0 units per pixel is stored as 3.0.
    state.xx.push_back(dx * resolution);
    state.yy.push_back(dy * resolution);
}

}  // namespace

VPTrackingResult trackStar(FITSImage& frame, VPTrackingState& state, double resolution) {
    if (!state.marker) {
        frame.clearMarkers();
        state.clearHistories();
        return VPTrackingResult::Untracked;
    }
    const auto star = frame.findStar(state.marker->point(), kTrackingRadius);
    if (!star) {
        // A lost star leaves the marker and the histories as they were.
        return VPTrackingResult::Lost;
    }
    FITSStar& marker = *state.marker;
    marker.x = star->x;
    marker.y = star->y;
    frame.updatePosition(marker);
    frame.setMarker(marker.point());
    appendOffsets(state, marker.x - state.xOrigin, marker.y - state.yOrigin, resolution);
    return VPTrackingResult::Found;
}

VPTrackingResult trackSun(FITSImage& frame, VPTrackingState& state, const VPSolarControls& controls,
                          bool calibrating, bool guiding, double resolution) {
    const auto sun =
        frame.findSun(controls.discDiameter, controls.noiseTreshold, controls.eclipseMode);
    if (!sun) {
        state.marker.reset();
        return VPTrackingResult::Lost;
    }
    frame.setSunMarker(*sun);
    state.marker = FITSStar::starWithX(sun->x, sun->y, 0);
    frame.setMarker(sun->point());
    // Empty histories make the first disc found the lock position.
    if (state.xx.empty()) {
        state.xOrigin = sun->x;
        state.yOrigin = sun->y;
    }
    const double dx = sun->x - state.xOrigin;
    const double dy = sun->y - state.yOrigin;
    if (calibrating) {
        state.sunDiameter = sun->diameter;
    } else if (guiding && !solarFrameAccepted(dx, dy, sun->diameter, controls.discDiameter)) {
        state.marker.reset();
        return VPTrackingResult::Rejected;
    }
    appendOffsets(state, dx, dy, resolution);
    return VPTrackingResult::Found;
}

bool solarFrameAccepted(double dx, double dy, double diameter, double expected) {
    // With expected 100, a diameter of 85 passes because 15 < 20, while dx 100 fails.
    return std::abs(dx) < expected && std::abs(dy) < expected &&
           std::abs(diameter - expected) < 0.2 * expected;
}
