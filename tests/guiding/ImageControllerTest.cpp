// The image controller on real widgets: display, zoom, star pick, subframe and
// deselection, stretch and crosshair.
#include <gtest/gtest.h>
#include <QAction>
#include <QLabel>
#include <memory>

#include "guiding/VPImageController.h"
#include "support/Log.h"
#include "tests/guiding/GuideFrames.h"
#include "tests/guiding/ImageControllerWindow.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

// Stands in for the calibration state: tests set the public fields to make the controller see
// calibrating, guiding or given solar controls.
class FakeCalibration : public VPCalibrationState {
  public:
    bool isCalibrating() const override { return calibrating; }
    bool isGuiding() const override { return guiding; }
    VPSolarControls solarControls() const override { return solar; }

    bool calibrating = false;
    bool guiding = false;
    VPSolarControls solar;
};

// Counts clearGraph calls so tests can check when the controller empties the graphs; the other
// overrides do nothing.
class FakeGraphs : public VPGraphHistories {
  public:
    void clearGraph() override { ++cleared; }
    void paintGraph() override {}
    void errorScaleChanged() override {}
    int cleared = 0;
};

// Wraps the controller in a 1280 x 1280 test window and gives its widgets short names.
class ImageControllerTest : public testing::Test {
  protected:
    // Shows the frame at zoom 1, where view points are frame pixels.
    void showAtActualSize(const std::shared_ptr<FITSImage>& frame) {
        controller->view(frame);
        controller->zoomActualSize();
    }

    std::vector<QWidget*> displayControls() {
        return {&zoomButtons, &autoSTF, &blackSlider, &whiteSlider};
    }
    std::vector<QAction*> zoomMenus() {
        return {&window.zoomInMenu, &window.actualSizeMenu, &window.zoomToFitMenu,
                &window.zoomOutMenu};
    }

    // Declaration order matters here: graphs and calibration must be built before window, which
    // receives them. These shared pointers keep the fakes alive while the window holds them only
    // weakly.
    TestEnvironment environment;
    std::shared_ptr<FakeGraphs> graphs = std::make_shared<FakeGraphs>();
    std::shared_ptr<FakeCalibration> calibration = std::make_shared<FakeCalibration>();
    ImageControllerWindow window{QSize(1280, 1280), calibration, graphs};
    // These names are references into window members; imageView refers to the window's pointer
    // itself, not a copy of it.
    std::shared_ptr<VPImageController>& controller = window.controller;
    PXCenteringClipView& scrollView = window.scrollView;
    PXClickableImageView*& imageView = window.imageView;
    PXSegmentedControl& zoomButtons = window.zoomButtons;
    PXSegmentedControl& autoSTF = window.autoSTF;
    PXSlider& blackSlider = window.blackSlider;
    PXSlider& whiteSlider = window.whiteSlider;
    QLabel& histogram = window.histogram;
    QLabel& frameSize = window.frameSize;
    QLabel& blackText = window.blackText;
    QLabel& whiteText = window.whiteText;
    QLabel& statusText = window.statusText;
};

}  // namespace

// The four display controls and four zoom menus are disabled until view receives a frame, and all
// are enabled after the first one.
TEST_F(ImageControllerTest, ControlsWaitForTheFirstFrame) {
    for (QWidget* control : displayControls()) {
        EXPECT_FALSE(control->isEnabled());
    }
    for (QAction* menu : zoomMenus()) {
        EXPECT_FALSE(menu->isEnabled());
    }
    controller->view(starFrame(64, 48, {}));
    for (QWidget* control : displayControls()) {
        EXPECT_TRUE(control->isEnabled());
    }
    for (QAction* menu : zoomMenus()) {
        EXPECT_TRUE(menu->isEnabled());
    }
}

TEST_F(ImageControllerTest, InitializeReadsTheCrosshairAndOverlaySettings) {
    environment.settings().setBool("crosshair", true);
    environment.settings().setColor("markerColor", {0, 0, 1, 1});
    environment.settings().setDouble("markerSize", 7);
    environment.settings().setColor("crosshairColor", {1, 0, 1, 1});
    // The window already called initialize, so it is called again here to read the settings
    // written just above.
    controller->initialize();
    EXPECT_TRUE(controller->crosshair());
    // Marker and crosshair colours are static FITSImage state, set by initialize.
    EXPECT_EQ(FITSImage::markerColorForDrawing(), (Color{0, 0, 1, 1}));
    EXPECT_EQ(FITSImage::markerSize(), 7);
    EXPECT_EQ(FITSImage::crosshairColorForDrawing(), (Color{1, 0, 1, 1}));
    const auto frame = starFrame(64, 48, {});
    controller->view(frame);
    // The crosshair setting is applied to each frame passed to view, and toggling turns it off on
    // the current frame.
    EXPECT_TRUE(frame->crosshair());
    controller->toggleCrosshair();
    EXPECT_FALSE(controller->current()->crosshair());
    // Puts the static FITSImage colours back, since they are process-wide and would otherwise
    // carry into later tests.
    FITSImage::setMarkerColor(std::nullopt, 10);
    FITSImage::setCrosshairColor(std::nullopt);
}

TEST_F(ImageControllerTest, AFrameIsShownFittedWithItsSizeStretchAndHistogram) {
    const auto frame = starFrame(2560, 1920, {{1000, 700}});
    EXPECT_EQ(controller->view(frame), VPTrackingResult::Untracked);
    EXPECT_EQ(controller->current(), frame);
    // Fitting 2560 x 1920 into 1280 x 1280 uses the larger ratio, 2560 / 1280 = 2, which gives a
    // 1280 x 960 view.
    EXPECT_EQ(controller->zoomDivisor(), 2);
    EXPECT_EQ(imageView->size(), QSize(1280, 960));
    EXPECT_EQ(imageView->image().size(), QSize(1280, 960));
    EXPECT_EQ(frameSize.text(), "2560 x 1920");
    // Automatic stretch: the sliders follow the frame's automatic points.
    EXPECT_EQ(blackSlider.doubleValue(), frame->autoBlack());
    EXPECT_EQ(whiteSlider.doubleValue(), frame->autoWhite());
    // The slider texts show the points rounded to whole numbers.
    EXPECT_EQ(blackText.text(), QString::number(std::lround(frame->autoBlack())));
    EXPECT_EQ(whiteText.text(), QString::number(std::lround(frame->autoWhite())));
    EXPECT_FALSE(histogram.pixmap().isNull());

    // Before the window is shown the scroll view has no size: the divisor stays.
    scrollView.resize(0, 0);
    controller->view(starFrame(640, 480, {}));
    EXPECT_EQ(controller->zoomDivisor(), 2);
    // 640 x 480 at the kept divisor 2 gives 320 x 240.
    EXPECT_EQ(imageView->size(), QSize(320, 240));
}

TEST_F(ImageControllerTest, ZoomActionsStepTheDivisorAndSayTheZoom) {
    // The controller starts at divisor 1 in fit mode.
    controller->zoomIn();  // nothing on display: nothing happens
    EXPECT_EQ(controller->zoomDivisor(), 1);
    EXPECT_TRUE(controller->isZoomToFit());

    controller->view(starFrame(1920, 1080, {}));
    // 1920 / 1280 = 1.5 is the larger ratio, since 1080 / 1280 is below 1.
    ASSERT_EQ(controller->zoomDivisor(), 1.5);
    LogCapture log;
    // Zooming in halves the divisor and leaves fit mode. Here 1.5 becomes 0.75, shown as 100 /
    // 0.75, about 133%, and the view grows to 1920 / 0.75 by 1080 / 0.75 = 2560 x 1440.
    controller->zoomIn();
    EXPECT_FALSE(controller->isZoomToFit());
    EXPECT_EQ(controller->zoomDivisor(), 0.75);
    EXPECT_EQ(statusText.text(), "Zoom to 133%");
    EXPECT_EQ(imageView->size(), QSize(2560, 1440));

    controller->zoomActualSize();
    EXPECT_EQ(statusText.text(), "Zoom to 100%");
    // From 1, two steps give 0.5 and then 0.25, which is 400%.
    controller->zoomIn();
    controller->zoomIn();
    EXPECT_EQ(statusText.text(), "Zoom to 400%");
    log.clear();
    controller->zoomIn();  // stays at 400 %: the status line does not change
    EXPECT_EQ(controller->zoomDivisor(), 0.25);
    // At the smallest divisor, 0.25, the extra zoom in writes no log line; the view stays at 1920
    // x 4 by 1080 x 4.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(imageView->size(), QSize(7680, 4320));

    std::vector<std::string> messages;
    controller->zoomActualSize();
    // Zooming out doubles from 1 to 2, 4 and 8. 100 / 8 = 12.5 is shown as 12%, and the fourth
    // step stays at 8, the largest divisor, so it repeats the same text.
    for (int i = 0; i < 4; ++i) {
        controller->zoomOut();
        messages.push_back(statusText.text().toStdString());
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"Zoom to 50%", "Zoom to 25%", "Zoom to 12%",
                                                  "Zoom to 12%"}));
    EXPECT_EQ(controller->zoomDivisor(), 8);

    // Fitting returns to the computed 1.5 and writes no status message.
    controller->zoomToFit();
    EXPECT_TRUE(controller->isZoomToFit());
    EXPECT_EQ(controller->zoomDivisor(), 1.5);
    EXPECT_EQ(statusText.text(), "Zoom to 12%");  // fitting says nothing
}

TEST_F(ImageControllerTest, ZoomButtonsRunTheActionOfTheClickedSegment) {
    controller->view(starFrame(640, 480, {}));
    // The test connects the activated signal itself, so a segment click reaches controller->zoom,
    // which chooses the action from the clicked segment.
    QObject::connect(&zoomButtons, &PXSegmentedControl::activated, [this] { controller->zoom(); });
    const auto click = [this](int segment) {
        zoomButtons.button(segment)->click();
        return controller->zoomDivisor();
    };
    // 1:1 gives 1 and + halves it to 0.5. - then doubles twice, to 1 and then 2. Fit gives 0.5,
    // because 640 x 480 fits into 1280 x 1280 when enlarged twice.
    EXPECT_EQ(click(1), 1);
    EXPECT_EQ(click(0), 0.5);
    EXPECT_EQ(click(3), 1);
    EXPECT_EQ(click(3), 2);
    EXPECT_EQ(click(2), 0.5);
    EXPECT_TRUE(controller->isZoomToFit());
}

TEST_F(ImageControllerTest, AClickPicksTheStarAtTheZoomedPosition) {
    showAtActualSize(starFrame(400, 300, {{100, 120}}));
    // From actual size, one zoom out sets divisor 2, so each view point is half a frame pixel.
    controller->zoomOut();
    ASSERT_EQ(controller->zoomDivisor(), 2);

    // View point (50, 60) times 2 is frame pixel (100, 120), where the star is. Picking it puts
    // the marker and the origin there and clears the graphs once.
    controller->selected({50, 60});
    ASSERT_TRUE(controller->marker());
    EXPECT_EQ(controller->marker()->point(), (ImagePoint{100, 120}));
    EXPECT_EQ(controller->xOrigin(), 100);
    EXPECT_EQ(controller->yOrigin(), 120);
    EXPECT_EQ(graphs->cleared, 1);
    // The re-render found the star again and recorded the first offsets.
    EXPECT_EQ(controller->xx(), std::vector<double>{0.0});
    EXPECT_EQ(controller->current()->markers(), std::vector<ImagePoint>{(ImagePoint{100, 120})});

    // A click on empty sky leaves nothing tracked; the re-render clears the rest.
    controller->selected({150, 20});
    EXPECT_FALSE(controller->marker());
    EXPECT_TRUE(controller->xx().empty());
    EXPECT_TRUE(controller->current()->markers().empty());
    // A failed pick does not clear the graphs again, so the count stays 1.
    EXPECT_EQ(graphs->cleared, 1);
}

TEST_F(ImageControllerTest, ADragSetsTheSubframeInWholeFramePixels) {
    showAtActualSize(starFrame(400, 300, {}));
    // One zoom in from actual size gives divisor 0.5, so each view value is halved and rounded:
    // 10.2 becomes 5, 20.6 becomes 10, 33 becomes 17 and 41 becomes 21.
    controller->zoomIn();
    controller->dragged({10.2, 20.6, 33, 41}, false);
    ASSERT_TRUE(controller->subframe());
    EXPECT_EQ(*controller->subframe(), (ImageRect{5, 10, 17, 21}));
    // The false flag marks the drag as still in progress: the subframe is set and outlined but not
    // finished.
    EXPECT_FALSE(controller->subframeFinished());
    EXPECT_EQ(statusText.text(), "frame [5, 10]+[17, 21]");
    // The outline follows the drag.
    EXPECT_EQ(controller->current()->frame(), (ImageRect{5, 10, 17, 21}));
    // The true flag ends the drag: (10, 20, 40, 40) halves to (5, 10, 20, 20), and the subframe is
    // finished.
    controller->dragged({10, 20, 40, 40}, true);
    EXPECT_TRUE(controller->subframeFinished());
    EXPECT_EQ(statusText.text(), "frame [5, 10]+[20, 20]");
}

TEST_F(ImageControllerTest, ARightClickClearsTheMarkerAndTheSubframe) {
    showAtActualSize(starFrame(400, 300, {{200, 150}}));
    // A marker and a finished subframe are set first so that deselected has both to clear.
    controller->selected({200, 150});
    controller->dragged({10, 10, 50, 50}, true);
    ASSERT_TRUE(controller->marker());
    // After deselected, the current frame has no outline (width 0) and no markers, and the offsets
    // are gone.
    controller->deselected();
    EXPECT_FALSE(controller->marker());
    EXPECT_FALSE(controller->subframe());
    EXPECT_TRUE(controller->xx().empty());
    EXPECT_EQ(controller->current()->frame().width, 0);
    EXPECT_TRUE(controller->current()->markers().empty());
}

TEST_F(ImageControllerTest, SelectionIsIgnoredWhileCalibratingOrGuiding) {
    showAtActualSize(starFrame(400, 300, {{200, 150}}));
    controller->selected({200, 150});
    const auto marker = controller->marker();
    ASSERT_TRUE(marker);
    // The first pass has calibrating only, the second guiding only. In each pass, select, drag and
    // deselect keep the earlier marker, set no subframe and do not clear the graphs again.
    for (const bool guiding : {false, true}) {
        calibration->calibrating = !guiding;
        calibration->guiding = guiding;
        controller->selected({20, 20});
        controller->dragged({10, 10, 50, 50}, true);
        controller->deselected();
        EXPECT_EQ(controller->marker()->point(), marker->point());
        EXPECT_FALSE(controller->subframe());
        EXPECT_EQ(graphs->cleared, 1);
    }
}

TEST_F(ImageControllerTest, ASolarModeClickOnlyClearsTheHistories) {
    environment.settings().setBool("solarGuidingMode", true);
    calibration->solar = {100, 0.5, 0};
    // In solar mode no click is needed. The first disc frame locks the marker and origin near the
    // disc centre (200, 150), and a second disc at x = 230 adds a second offset.
    controller->view(discFrame(400, 300, 200, 150, 100));
    ASSERT_TRUE(controller->marker());
    EXPECT_NEAR(controller->xOrigin(), 200, 0.5);
    controller->view(discFrame(400, 300, 230, 150, 100));
    EXPECT_EQ(controller->xx().size(), 2u);

    // In solar mode a click anywhere only empties the histories and clears the graphs once; the
    // lock stays at 200 until the next frame.
    controller->selected({10, 10});
    EXPECT_TRUE(controller->xx().empty());
    EXPECT_EQ(graphs->cleared, 1);
    EXPECT_NEAR(controller->xOrigin(), 200, 0.5);
    // The next disc is the new lock position.
    EXPECT_EQ(controller->view(discFrame(400, 300, 230, 150, 100)), VPTrackingResult::Found);
    EXPECT_NEAR(controller->xOrigin(), 230, 0.5);
    EXPECT_EQ(controller->xx(), std::vector<double>{0.0});
}

TEST_F(ImageControllerTest, MovingASliderTurnsTheStretchManualAndRedrawsWhenDone) {
    // With nothing on display, stfChanged changes nothing, and the Auto segment stays selected.
    controller->stfChanged(true);  // nothing on display
    EXPECT_TRUE(autoSTF.isSelectedForSegment(0));

    showAtActualSize(starFrame(400, 300, {{200, 150}}));
    controller->selected({200, 150});
    ASSERT_EQ(controller->xx().size(), 1u);
    // New slider points followed by stfChanged(false), as during a drag, only turn automatic
    // stretch off. The frame is not re-rendered, so no offset is added and the new white point is
    // not applied.
    blackSlider.setDoubleValue(500);
    whiteSlider.setDoubleValue(20000);
    controller->stfChanged(false);
    EXPECT_FALSE(autoSTF.isSelectedForSegment(0));
    EXPECT_EQ(controller->xx().size(), 1u);  // not redrawn while dragging
    EXPECT_NE(controller->current()->white(), 20000);
    // The finishing call re-renders the frame, so the star is tracked once more and the frame
    // takes the slider points 500 and 20000.
    controller->stfChanged(true);
    EXPECT_EQ(controller->xx().size(), 2u);
    EXPECT_EQ(controller->current()->black(), 500);
    EXPECT_EQ(controller->current()->white(), 20000);

    // Selecting Auto and calling autoSTF puts the frame and the white slider back on the frame's
    // automatic white point.
    autoSTF.setSelected(true, 0);
    controller->autoSTF();
    EXPECT_EQ(controller->current()->white(), controller->current()->autoWhite());
    EXPECT_EQ(whiteSlider.doubleValue(), controller->current()->autoWhite());
}
