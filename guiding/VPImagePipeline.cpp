#include "guiding/VPImagePipeline.h"

#include <algorithm>
#include <cmath>

#include "guiding/VPErrorScale.h"
#include "support/Log.h"
#include "support/Settings.h"

namespace {

// A header value as the whole number the stack keeps; 0 for one that has none.
int64_t wholeNumber(double value) {
    constexpr double kLimit = 9.2e18;  // inside the range of int64_t
    return std::isfinite(value) && std::abs(value) < kLimit ? static_cast<int64_t>(value) : 0;
}

}  // namespace

VPPipelineOutput VPImagePipeline::process(std::shared_ptr<FITSImage> frame,
                                          const VPPipelineInput& input) {
    VPPipelineOutput output;
    if (!frame) {
        return output;
    }
    Settings& settings = *standardDefaults();
    // A stack holds frames of one binning only: the frame's is the result's.
    frameBinning_ = VPFrameBinning::of(*frame);
    const int64_t length = std::min(settings.integerForKey("stackedImages", 0), kMaxStackedImages);
    // While calibrating the frames pass unstacked and the stack stays as it is.
    if (!input.calibrating && length >= 2) {
        frame = stacked(std::move(frame), length);
    }

    if (input.autoStretch) {
        frame->setBlack(frame->autoBlack());
        frame->setWhite(frame->autoWhite());
    } else {
        frame->setBlack(input.black);
        frame->setWhite(input.white);
    }
    if (settings.boolForKey("debayerImages", false)) {
        frame->debayer();
    }
    frame->setCrosshair(crosshair_);
    if (subframe_) {
        frame->setFrame(*subframe_);
    } else {
        // An empty rectangle draws no outline.
        ImageRect none = frame->frame();
        none.width = 0;
        none.height = 0;
        frame->setFrame(none);
    }

    // The offsets are kept in the unit every error is shown in, at the scale of
    // this frame's pixels.
    const double resolution = VPErrorScale::load(settings).binned(frameBinning_).perPixel;
    if (settings.boolForKey("solarGuidingMode", false)) {
        output.tracking =
            trackSun(*frame, tracking_, input.solar, input.calibrating, input.guiding, resolution);
    } else {
        output.tracking = trackStar(*frame, tracking_, resolution);
    }
    output.frame = std::move(frame);
    return output;
}

std::shared_ptr<FITSImage> VPImagePipeline::stacked(std::shared_ptr<FITSImage> frame,
                                                    int64_t length) {
    // The stack sums gray planes: a colour frame is shown as it comes.
    if (!frame->gray()) {
        return frame;
    }
    if (!stackMatches(*frame)) {
        stack_.clear();
        stackKey_ = {frame->exposure(), frame->width(), frame->height(),
                     wholeNumber(frame->horiznotalBinning()),
                     wholeNumber(frame->verticalBinning())};
        logMessage("Stack reset");
    }
    auto result = stack_.add(frame, static_cast<size_t>(length),
                             standardDefaults()->boolForKey("averageStackedImages", true));
    return result ? result : frame;
}

bool VPImagePipeline::stackMatches(const FITSImage& frame) const {
    // A value that is not a number matches nothing.
    return frame.exposure() == stackKey_.exposure && frame.width() == stackKey_.width &&
           frame.height() == stackKey_.height &&
           frame.horiznotalBinning() == static_cast<double>(stackKey_.horizontalBinning) &&
           frame.verticalBinning() == static_cast<double>(stackKey_.verticalBinning);
}

bool VPImagePipeline::pickStar(FITSImage& frame, ImagePoint point) {
    tracking_.marker = frame.findStar(point, kTrackingRadius);
    if (!tracking_.marker) {
        return false;
    }
    frame.updatePosition(*tracking_.marker);
    tracking_.xOrigin = tracking_.marker->x;
    tracking_.yOrigin = tracking_.marker->y;
    frame.clearMarkers();
    tracking_.clearHistories();
    return true;
}

void VPImagePipeline::setSubframe(std::optional<ImageRect> subframe, bool finished) {
    subframe_ = subframe;
    subframeFinished_ = finished;
}
