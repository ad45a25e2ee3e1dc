#pragma once

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "guiding/VPCalibrationState.h"
#include "guiding/VPErrorScale.h"
#include "guiding/VPGraphHistories.h"
#include "guiding/VPImagePipeline.h"
#include "guiding/VPImageTracking.h"
#include "image/FITSImage.h"
#include "ui/PXCenteringClipView.h"
#include "ui/PXClickableImageView.h"
#include "ui/PXSegmentedControl.h"
#include "ui/PXSlider.h"
#include "ui/PXStatusController.h"

// The window controls and peers of the image controller, set up by the main
// window. The controller keeps weak references; a control that it needs and finds
// missing is a programming error and stops the program. The calibration and graphs
// controllers are optional until the application has them: without a calibration
// controller the loop counts as neither calibrating nor guiding, and the solar
// controls take the values stored for them ("solarDiscDiameter",
// "solarNoiseTreshold", "solarEclipseMode").
struct VPImageControllerOutlets {
    PXCenteringClipView* scrollView = nullptr;  // its visible area is what zoom to fit fills
    PXClickableImageView* imageView = nullptr;
    PXSegmentedControl* zoomButtons = nullptr;    // 0 zoom in, 1 actual size, 2 fit, 3 zoom out
    PXSegmentedControl* autoSTFButton = nullptr;  // segment 0 selected: automatic stretch
    PXSlider* blackPointSlider = nullptr;         // in the frame's 16-bit sample units
    PXSlider* whitePointSlider = nullptr;
    QLabel* histogramView = nullptr;
    QAction* zoomInMenu = nullptr;
    QAction* zoomActualSizeMenu = nullptr;
    QAction* zoomToFitMenu = nullptr;
    QAction* zoomOutMenu = nullptr;
    QLabel* frameSizeText = nullptr;
    QLabel* blackPointText = nullptr;
    QLabel* whitePointText = nullptr;
    std::weak_ptr<PXStatusController> statusController;
    std::weak_ptr<VPGraphHistories> graphsController;
    std::weak_ptr<VPCalibrationState> calibration;
};

// The controller of the guide image. Every frame of the capture loop goes through
// view(), which stacks, stretches, debayers and overlays it, searches it for the
// guide star (or the solar disc), shows it at the zoom with its size, stretch
// points and histogram, and tells whether the tracked object was found: only then
// may a calibration or guiding step run on the marker. It is the delegate of the
// image view: a click picks the guide star, a drag draws the subframe, a right
// click clears both. Interactions and setting changes show the frame on display
// again by running view() on it. Main thread only. Always owned by
// std::shared_ptr: the image view holds it weakly as its delegate.
class VPImageController final : public PXClickableImageViewDelegate,
                                public std::enable_shared_from_this<VPImageController> {
  public:
    explicit VPImageController(VPImageControllerOutlets outlets);

    // Start-up: disables the display controls until the first frame, reads the
    // crosshair setting and the overlay colours.
    void initialize();

    // The per-frame pipeline. The frame (or the stack result shown in its place)
    // becomes current(). Untracked for a null frame, which changes nothing.
    VPTrackingResult view(const std::shared_ptr<FITSImage>& frame);

    // Actions.
    void toggleCrosshair();
    void autoSTF();
    // A stretch slider moved: manual stretch from now on; the frame is shown again
    // once the move is done (`finished`), not while the knob is dragged.
    void stfChanged(bool finished);
    void zoomIn();
    void zoomActualSize();
    void zoomToFit();
    void zoomOut();
    // The zoom buttons: runs the action of the segment clicked.
    void zoom();
    // The lock position moves to the marker, when there is one.
    void resetOrigin();
    // The guide star no longer means anything (a new binning, subframe or
    // camera changes what a frame pixel is): the marker and the lock position
    // go, with the offset histories, and the frame on display is shown again
    // without them.
    void forgetStar();
    void loadPreferences();
    void savePreferences() { reRender(); }

    // PXClickableImageViewDelegate
    void selected(QPointF point) override;
    void dragged(QRectF rect, bool finished) override;
    void deselected() override;
    void moved(QPointF) override {}
    void exited() override {}

    // State read and changed by the capture loop, calibration, guiding and graphs.
    const std::shared_ptr<FITSImage>& current() const { return current_; }
    const std::optional<FITSStar>& marker() const { return pipeline_.tracking().marker; }
    void setMarker(std::optional<FITSStar> marker) { pipeline_.tracking().marker = marker; }
    double xOrigin() const { return pipeline_.tracking().xOrigin; }
    double yOrigin() const { return pipeline_.tracking().yOrigin; }
    void setOrigin(double x, double y);
    const std::vector<double>& xx() const { return pipeline_.tracking().xx; }
    const std::vector<double>& yy() const { return pipeline_.tracking().yy; }
    void clearHistories() { pipeline_.tracking().clearHistories(); }
    void keepNewestHistories(std::size_t limit) {
        keepNewestValues(pipeline_.tracking().xx, limit);
        keepNewestValues(pipeline_.tracking().yy, limit);
    }
    double sunDiameter() const { return pipeline_.tracking().sunDiameter; }
    // The scale of the offsets and errors measured in the frame last shown: the
    // image scale of the settings at that frame's binning (1 x 1 before the first).
    VPErrorScale errorScale() const;
    // The rectangle drawn over the image, in frame pixels; none when there is none.
    const std::optional<ImageRect>& subframe() const { return pipeline_.subframe(); }
    bool subframeFinished() const { return pipeline_.subframeFinished(); }
    void clearSubframe() { pipeline_.setSubframe(std::nullopt, false); }
    double zoomDivisor() const { return zoom_; }
    void setZoomDivisor(double zoom) { zoom_ = zoom; }
    bool isZoomToFit() const { return zoomToFit_; }
    bool crosshair() const { return pipeline_.crosshair(); }
    const RunningStack& imageStack() const { return pipeline_.stack(); }
    // What the search of the frame last shown gave.
    VPTrackingResult lastTracking() const { return lastTracking_; }
    // There is a marker and its star (or disc) was found in the frame last
    // shown: only then may calibration or guiding start on it.
    bool tracksStar() const {
        return marker().has_value() && lastTracking_ == VPTrackingResult::Found;
    }

  private:
    // Runs view() on the frame on display, if any.
    void reRender();
    void setControlsEnabled(bool enabled);
    void showTexts(const FITSImage& frame);
    void display(FITSImage& frame);
    bool calibratingOrGuiding() const;
    // Empties the histories as the graphs window does.
    void clearGraphs();
    void showZoom();
    void showStatus(std::string_view format, std::vector<PXStatusArgument> arguments = {});

    PXCenteringClipView& scrollView() const;
    PXClickableImageView& imageView() const;
    PXSegmentedControl& zoomButtons() const;
    PXSegmentedControl& autoSTFButton() const;
    PXSlider& blackPointSlider() const;
    PXSlider& whitePointSlider() const;
    QLabel& histogramView() const;
    std::vector<QAction*> zoomMenus() const;
    QLabel& frameSizeText() const;
    QLabel& blackPointText() const;
    QLabel& whitePointText() const;

    // Outlets (weak).
    QPointer<PXCenteringClipView> scrollView_;
    QPointer<PXClickableImageView> imageView_;
    QPointer<PXSegmentedControl> zoomButtons_;
    QPointer<PXSegmentedControl> autoSTFButton_;
    QPointer<PXSlider> blackPointSlider_;
    QPointer<PXSlider> whitePointSlider_;
    QPointer<QLabel> histogramView_;
    QPointer<QAction> zoomInMenu_;
    QPointer<QAction> zoomActualSizeMenu_;
    QPointer<QAction> zoomToFitMenu_;
    QPointer<QAction> zoomOutMenu_;
    QPointer<QLabel> frameSizeText_;
    QPointer<QLabel> blackPointText_;
    QPointer<QLabel> whitePointText_;
    std::weak_ptr<PXStatusController> statusController_;
    std::weak_ptr<VPGraphHistories> graphsController_;
    std::weak_ptr<VPCalibrationState> calibration_;

    VPImagePipeline pipeline_;
    std::shared_ptr<FITSImage> current_;
    // The pictures of the frames shown, drawn again for the next frame.
    FITSImage::DisplayBuffers displayBuffers_;
    double zoom_ = 1.0;  // the frame is shown at scale 1 / zoom_
    bool zoomToFit_ = true;
    VPTrackingResult lastTracking_ = VPTrackingResult::Untracked;
};
