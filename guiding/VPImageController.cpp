/*
 * Drives the guide image window. view() gathers the calibration state, stretch controls and solar
 * controls into a pipeline input and runs VPImagePipeline on the frame. It then copies automatic
 * stretch points back to the sliders, shows the result at the current zoom with its size, stretch
 * texts and histogram, and tells the calibration controller when the frame's binning changed. Each
 * action and image-view delegate call changes pipeline or zoom state and then calls reRender(),
 * which runs the whole pipeline again on current_, search included. The outlets are held weakly,
 * and every accessor asks kImageOutlets.required for its control.
 */
#include "guiding/VPImageController.h"

#include <QLocale>
#include <QPixmap>

#include "guiding/VPCalibrationSettings.h"
#include "guiding/VPImageZoom.h"
#include "guiding/VPOutlets.h"
#include "support/Settings.h"

namespace {

constexpr VPOutlets kImageOutlets("VPImageController");

// A whole number in the user's locale, without group separators ("4656 x 3520").
QString wholeNumberText(double value) {
    // Precision 0 with format 'f' rounds, so 4655.6 gives "4656".
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 0);
}

// The values the calibration panel's solar controls start from.
VPSolarControls storedSolarControls() {
    // Read fresh on each call, so new stored values reach the next frame when no calibration
    // controller exists.
    const VPCalibrationValues stored = VPCalibrationValues::load(*standardDefaults());
    VPSolarControls controls;
    controls.discDiameter = stored.solarDiscDiameter;
    controls.noiseTreshold = stored.solarNoiseTreshold;
    controls.eclipseMode = static_cast<int>(stored.solarEclipseMode);
    return controls;
}

// Used only when the settings hold no crosshair or marker colour.
const Color kGreen{0, 1, 0, 1};
const Color kOrange{1, 0.5, 0, 1};

}  // namespace

VPImageController::VPImageController(VPImageControllerOutlets outlets)
    : scrollView_(outlets.scrollView),
      imageView_(outlets.imageView),
      zoomButtons_(outlets.zoomButtons),
      autoSTFButton_(outlets.autoSTFButton),
      blackPointSlider_(outlets.blackPointSlider),
      whitePointSlider_(outlets.whitePointSlider),
      histogramView_(outlets.histogramView),
      zoomInMenu_(outlets.zoomInMenu),
      zoomActualSizeMenu_(outlets.zoomActualSizeMenu),
      zoomToFitMenu_(outlets.zoomToFitMenu),
      zoomOutMenu_(outlets.zoomOutMenu),
      frameSizeText_(outlets.frameSizeText),
      blackPointText_(outlets.blackPointText),
      whitePointText_(outlets.whitePointText),
      statusController_(std::move(outlets.statusController)),
      graphsController_(std::move(outlets.graphsController)),
      calibration_(std::move(outlets.calibration)) {}

void VPImageController::initialize() {
    // Stays disabled until view() has a frame to show and enables the controls itself.
    setControlsEnabled(false);
    loadPreferences();
    const Settings& settings = *standardDefaults();
    // Set through FITSImage's static setters rather than on any one frame.
    FITSImage::setCrosshairColor(settings.colorForKey("crosshairColor", kGreen));
    FITSImage::setMarkerColor(settings.colorForKey("markerColor", kOrange),
                              settings.doubleForKey("markerSize", 10.0));
}

void VPImageController::loadPreferences() {
    // Only the crosshair is read here; process() applies it to each frame.
    pipeline_.setCrosshair(standardDefaults()->boolForKey("crosshair", false));
}

VPTrackingResult VPImageController::view(const std::shared_ptr<FITSImage>& frame) {
    if (!frame) {
        // Returns before any state changes, so current_ and lastTracking_ keep the frame on
        // display.
        return VPTrackingResult::Untracked;
    }
    VPPipelineInput input;
    // Without a calibration controller, calibrating and guiding stay false and the stored solar
    // values are used.
    if (const auto calibration = calibration_.lock()) {
        input.calibrating = calibration->isCalibrating();
        input.guiding = calibration->isGuiding();
        input.solar = calibration->solarControls();
    } else {
        input.solar = storedSolarControls();
    }
    input.autoStretch = autoSTFButton().isSelectedForSegment(0);
    input.black = blackPointSlider().doubleValue();
    input.white = whitePointSlider().doubleValue();

    // Captured before process(), which overwrites frameBinning_ with the new frame's binning.
    const VPFrameBinning binningBefore = pipeline_.frameBinning();
    VPPipelineOutput output = pipeline_.process(frame, input);
    // The reference stays valid after the move below, because current_ then owns the same object.
    FITSImage& shown = *output.frame;
    // Writing the computed points back lets a later switch to manual stretch start from them.
    if (input.autoStretch) {
        blackPointSlider().setDoubleValue(shown.black());
        whitePointSlider().setDoubleValue(shown.white());
    }
    setControlsEnabled(true);
    current_ = std::move(output.frame);
    showTexts(shown);
    display(shown);
    lastTracking_ = output.tracking;
    // Only a real change, such as 1 x 1 to 2 x 2, tells the calibration controller that pixel
    // scale changed.
    if (pipeline_.frameBinning() != binningBefore) {
        if (const auto calibration = calibration_.lock()) {
            calibration->frameScaleChanged();
        }
    }
    return output.tracking;
}

VPErrorScale VPImageController::errorScale() const {
    // Uses the same scale process() applies to the offsets, at the binning of the last frame.
    return VPErrorScale::load(*standardDefaults()).binned(pipeline_.frameBinning());
}

void VPImageController::showTexts(const FITSImage& frame) {
    frameSizeText().setText(wholeNumberText(frame.width()) + " x " +
                            wholeNumberText(frame.height()));
    blackPointText().setText(wholeNumberText(frame.black()));
    whitePointText().setText(wholeNumberText(frame.white()));
}

void VPImageController::display(FITSImage& frame) {
    if (zoomToFit_) {
        const QSize area = scrollView().visibleSize();
        // Before the window is shown the area has no size: the divisor stays.
        if (const auto fitted =
                VPImageZoom::fitting(frame.width(), frame.height(), area.width(), area.height())) {
            zoom_ = *fitted;
        }
    }
    // The view takes the picture's size; the scroll view places it.
    imageView().setImage(frame.imageScaledBy(1 / zoom_, displayBuffers_));
    histogramView().setPixmap(QPixmap::fromImage(frame.histogramImage()));
}

void VPImageController::reRender() {
    if (current_) {
        // process() receives its own copy of the pointer, so reassigning current_ inside view() is
        // harmless.
        view(current_);
    }
}

void VPImageController::setControlsEnabled(bool enabled) {
    zoomButtons().setEnabled(enabled);
    blackPointSlider().setEnabled(enabled);
    whitePointSlider().setEnabled(enabled);
    autoSTFButton().setEnabled(enabled);
    for (QAction* menu : zoomMenus()) {
        menu->setEnabled(enabled);
    }
}

void VPImageController::setOrigin(double x, double y) {
    // Frame pixels, the same space as the marker.
    VPTrackingState& tracking = pipeline_.tracking();
    tracking.xOrigin = x;
    tracking.yOrigin = y;
}

void VPImageController::resetOrigin() {
    if (const auto& marker = pipeline_.tracking().marker) {
        setOrigin(marker->x, marker->y);
    }
}

void VPImageController::forgetStar() {
    // The marker goes first, so the reRender finds no marker and trackStar clears the frame's
    // markers and returns Untracked.
    setMarker(std::nullopt);
    setOrigin(0, 0);
    clearHistories();
    lastTracking_ = VPTrackingResult::Untracked;
    reRender();
}

// Actions.

void VPImageController::toggleCrosshair() {
    pipeline_.setCrosshair(!pipeline_.crosshair());
    // process() copies the flag onto the frame, so only a re-run shows the change.
    reRender();
}

void VPImageController::autoSTF() {
    // view() reads the button's segment 0 itself, so a re-run is all this needs.
    reRender();
}

void VPImageController::stfChanged(bool finished) {
    if (!current_) {
        return;
    }
    // Deselecting automatic stretch makes view() take the slider values.
    autoSTFButton().setSelected(false, 0);
    if (finished) {
        reRender();
    }
}

void VPImageController::zoomIn() {
    if (current_) {
        // Leaving fit mode stops display() from recomputing zoom_ and undoing this step.
        zoomToFit_ = false;
        zoom_ = VPImageZoom::zoomedIn(zoom_);
        showZoom();
    }
}

void VPImageController::zoomActualSize() {
    if (current_) {
        zoomToFit_ = false;
        // A divisor of 1 shows one screen pixel per frame pixel.
        zoom_ = 1.0;
        showZoom();
    }
}

void VPImageController::zoomOut() {
    if (current_) {
        zoomToFit_ = false;
        zoom_ = VPImageZoom::zoomedOut(zoom_);
        showZoom();
    }
}

void VPImageController::zoomToFit() {
    if (current_) {
        // display() computes the divisor from the visible area during the re-run.
        zoomToFit_ = true;
        reRender();
    }
}

void VPImageController::showZoom() {
    showStatus("Zoom to %d%%", {static_cast<int64_t>(VPImageZoom::percent(zoom_))});
    reRender();
}

void VPImageController::zoom() {
    // Segment order: 0 in, 1 actual size, 2 fit, 3 out; anything else, including no selection,
    // does nothing.
    switch (zoomButtons().selectedSegment()) {
        case 0:
            zoomIn();
            break;
        case 1:
            zoomActualSize();
            break;
        case 2:
            zoomToFit();
            break;
        case 3:
            zoomOut();
            break;
        default:
            break;
    }
}

// Selection in the image.

bool VPImageController::calibratingOrGuiding() const {
    const auto calibration = calibration_.lock();
    // A missing calibration controller counts as neither.
    return calibration && (calibration->isCalibrating() || calibration->isGuiding());
}

void VPImageController::clearGraphs() {
    clearHistories();
    if (const auto graphs = graphsController_.lock()) {
        graphs->clearGraph();
    }
}

void VPImageController::selected(QPointF point) {
    // Ignored while calibrating or guiding, so the marker those steps use stays put.
    if (calibratingOrGuiding()) {
        return;
    }
    // In solar mode the next frame with a disc takes the lock position.
    if (standardDefaults()->boolForKey("solarGuidingMode", false)) {
        // With the histories emptied, trackSun takes the next disc found as the lock position.
        clearGraphs();
        return;
    }
    if (!current_) {
        return;
    }
    // View points times zoom_ give frame pixels: a click at (100, 50) with zoom_ 2 searches at
    // (200, 100). A miss leaves no marker, and the re-run's trackStar then clears the histories.
    if (pipeline_.pickStar(*current_, {point.x() * zoom_, point.y() * zoom_})) {
        clearGraphs();
    }
    reRender();
}

void VPImageController::dragged(QRectF rect, bool finished) {
    if (calibratingOrGuiding()) {
        return;
    }
    const ImageRect frame =
        VPImageZoom::toFrame({rect.x(), rect.y(), rect.width(), rect.height()}, zoom_);
    // Stored on every drag step; finished marks the mouse release.
    pipeline_.setSubframe(frame, finished);
    showStatus("frame [%d, %d]+[%d, %d]",
               {static_cast<int64_t>(frame.x), static_cast<int64_t>(frame.y),
                static_cast<int64_t>(frame.width), static_cast<int64_t>(frame.height)});
    reRender();
}

void VPImageController::deselected() {
    if (calibratingOrGuiding()) {
        return;
    }
    // A right click clears both the marker and the subframe.
    setMarker(std::nullopt);
    clearSubframe();
    reRender();
}

// Outlets.

void VPImageController::showStatus(std::string_view format,
                                   std::vector<PXStatusArgument> arguments) {
    kImageOutlets.required(statusController_, "statusController")
        ->showMessage(format, std::move(arguments));
}

PXCenteringClipView& VPImageController::scrollView() const {
    return kImageOutlets.required(scrollView_, "scrollView");
}
PXClickableImageView& VPImageController::imageView() const {
    return kImageOutlets.required(imageView_, "imageView");
}
PXSegmentedControl& VPImageController::zoomButtons() const {
    return kImageOutlets.required(zoomButtons_, "zoomButtons");
}
PXSegmentedControl& VPImageController::autoSTFButton() const {
    return kImageOutlets.required(autoSTFButton_, "autoSTFButton");
}
PXSlider& VPImageController::blackPointSlider() const {
    return kImageOutlets.required(blackPointSlider_, "blackPointSlider");
}
PXSlider& VPImageController::whitePointSlider() const {
    return kImageOutlets.required(whitePointSlider_, "whitePointSlider");
}
QLabel& VPImageController::histogramView() const {
    return kImageOutlets.required(histogramView_, "histogramView");
}
std::vector<QAction*> VPImageController::zoomMenus() const {
    // Same order as the zoom buttons' segments.
    return {&kImageOutlets.required(zoomInMenu_, "zoomInMenu"),
            &kImageOutlets.required(zoomActualSizeMenu_, "zoomActualSizeMenu"),
            &kImageOutlets.required(zoomToFitMenu_, "zoomToFitMenu"),
            &kImageOutlets.required(zoomOutMenu_, "zoomOutMenu")};
}
QLabel& VPImageController::frameSizeText() const {
    return kImageOutlets.required(frameSizeText_, "frameSizeText");
}
QLabel& VPImageController::blackPointText() const {
    return kImageOutlets.required(blackPointText_, "blackPointText");
}
QLabel& VPImageController::whitePointText() const {
    return kImageOutlets.required(whitePointText_, "whitePointText");
}
