#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "guiding/VPErrorScale.h"
#include "guiding/VPImageTracking.h"
#include "image/FITSImage.h"
#include "image/Geometry.h"
#include "image/RunningStack.h"

// What the window contributes to the processing of one frame.
struct VPPipelineInput {
    bool calibrating = false;
    bool guiding = false;
    bool autoStretch = true;  // else the black and white points below
    double black = 0;
    double white = 0;
    VPSolarControls solar;
};

struct VPPipelineOutput {
    std::shared_ptr<FITSImage> frame;  // the frame to show: the one given or a stack result
    VPTrackingResult tracking = VPTrackingResult::Untracked;
};

// The per-frame processing of the guide image, without the window: stacking,
// stretch, debayering, overlays and star or sun tracking, with the selection state
// (marker, lock position, histories, subframe) it works on. The settings
// "stackedImages", "averageStackedImages", "debayerImages", "resolution" and
// "solarGuidingMode" are read at each frame; the offsets are kept in the error
// unit at the scale of the frame's own binning. Main thread only.
class VPImagePipeline {
  public:
    static constexpr int64_t kMaxStackedImages = 30;

    // Runs the steps on the frame, which is changed in place (stretch points,
    // overlays) unless a stack result takes its place.
    VPPipelineOutput process(std::shared_ptr<FITSImage> frame, const VPPipelineInput& input);

    // Star pick at a frame point: the star near it becomes the marker and the lock
    // position, the frame's markers are cleared and the histories emptied. False,
    // with no marker left, when no star is near.
    bool pickStar(FITSImage& frame, ImagePoint point);

    VPTrackingState& tracking() { return tracking_; }
    const VPTrackingState& tracking() const { return tracking_; }

    const std::optional<ImageRect>& subframe() const { return subframe_; }
    bool subframeFinished() const { return subframeFinished_; }
    void setSubframe(std::optional<ImageRect> subframe, bool finished);

    bool crosshair() const { return crosshair_; }
    void setCrosshair(bool crosshair) { crosshair_ = crosshair; }

    const RunningStack& stack() const { return stack_; }

    // The binning of the frame last processed (1 x 1 before the first): the scale
    // of the offsets measured in it.
    const VPFrameBinning& frameBinning() const { return frameBinning_; }

  private:
    // The exposure, size and binning of the frames in the stack; a frame that
    // differs in any of them starts the stack anew.
    struct StackKey {
        double exposure = 0;
        int64_t width = 0;
        int64_t height = 0;
        int64_t horizontalBinning = 0;
        int64_t verticalBinning = 0;
    };

    // Adds the frame to the stack and returns the stack result, or the frame
    // itself when it cannot be stacked.
    std::shared_ptr<FITSImage> stacked(std::shared_ptr<FITSImage> frame, int64_t length);
    bool stackMatches(const FITSImage& frame) const;

    VPTrackingState tracking_;
    VPFrameBinning frameBinning_;
    std::optional<ImageRect> subframe_;
    bool subframeFinished_ = false;
    bool crosshair_ = false;
    RunningStack stack_;
    StackKey stackKey_;
};
