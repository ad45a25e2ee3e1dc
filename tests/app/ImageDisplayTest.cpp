// Frames of the simulated camera through the main window: the camera controller
// hands each delivered frame to the image controller, which stacks, stretches and
// shows it; the user picks the star, draws a subframe and zooms.
#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPMainInterface.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui_VPMainWindow.h"

namespace {

class ImageDisplayTest : public testing::Test {
  protected:
    ~ImageDisplayTest() override {
        if (interface) {
            interface->close();
            drainBackgroundQueue();
            environment.loop().runPending();
        }
    }

    // The window on screen with "CCD Simulator" picked.
    void start() {
        interface = std::make_unique<VPMainInterface>(applicationCameraDrivers());
        VPApplicationDelegate(*interface).applicationDidFinishLaunching();
        environment.loop().runPending();
        ui().cameraPopup->setCurrentIndex(1);
        emit ui().cameraPopup->activated(1);
        environment.loop().runPending();
        ASSERT_TRUE(interface->cameraController()->cameraConnected());
        // Exposures of no time: the simulator renders them at once.
        ui().durationCombo->setEditText("0");
        // Room for the whole 1280 x 960 frame at half size, and for it at 640 x 480.
        interface->window().resize(1720, 960);
        interface->window().show();
        QApplication::processEvents();
    }

    // One turn of the capture loop in preview: the frame is delivered and shown,
    // and the loop stops at a pause before the next exposure.
    std::shared_ptr<FITSImage> expose() {
        VPCameraController& camera = *interface->cameraController();
        camera.previewAction();
        camera.suspend("Paused");
        EXPECT_TRUE(
            environment.loop().runUntil([this] { return ui().statusText->text() == "Paused"; }));
        return image().current();
    }

    const Ui::VPMainWindow& ui() { return interface->window().ui(); }
    VPImageController& image() { return *interface->imageController(); }

    // A frame pixel as a point of the image view's widget (y down from the top).
    QPoint widgetPoint(double x, double y) {
        const double zoom = image().zoomDivisor();
        return {static_cast<int>(std::lround(x / zoom)),
                static_cast<int>(std::lround(ui().imageView->height() - y / zoom))};
    }

    TestEnvironment environment;
    std::unique_ptr<VPMainInterface> interface;
};

}  // namespace

TEST_F(ImageDisplayTest, SimulatorFramesAreShownStretchedAndStacked) {
    environment.settings().setInteger("stackedImages", 2);
    start();
    LogCapture log;
    const auto first = expose();
    ASSERT_TRUE(first);
    EXPECT_TRUE(log.contains("Stack reset"));
    EXPECT_EQ(ui().frameSizeText->text(), "1280 x 960");
    EXPECT_FALSE(ui().imageView->image().isNull());
    EXPECT_GT(ui().imageView->width(), 0);
    EXPECT_FALSE(ui().histogramView->pixmap().isNull());
    // Automatic stretch moved the sliders to the frame's points.
    EXPECT_GT(ui().blackPointSlider->doubleValue(), 0);
    EXPECT_EQ(ui().blackPointSlider->doubleValue(), first->autoBlack());
    EXPECT_EQ(ui().whitePointSlider->doubleValue(), first->autoWhite());

    log.clear();
    const auto shown = expose();
    EXPECT_FALSE(log.contains("Stack reset"));
    const auto& frames = image().imageStack().frames();
    ASSERT_EQ(frames.size(), 2u);
    const auto mean = FITSImage::withImages({frames.begin(), frames.end()}, true);
    ASSERT_EQ(shown->pixelCount(), mean->pixelCount());
    EXPECT_TRUE(std::equal(shown->gray(), shown->gray() + shown->pixelCount(), mean->gray()));
    EXPECT_NE(frames[0]->gray()[1000], frames[1]->gray()[1000]);  // two different frames
}

TEST_F(ImageDisplayTest, AClickOnTheCentreStarLocksOnIt) {
    start();
    expose();
    ASSERT_LT(image().zoomDivisor(), 2);
    QTest::mouseClick(ui().imageView, Qt::LeftButton, {}, widgetPoint(640, 480));
    ASSERT_TRUE(image().marker());
    EXPECT_NEAR(image().marker()->x, 640, 2);
    EXPECT_NEAR(image().marker()->y, 480, 2);
    EXPECT_EQ(image().xOrigin(), image().marker()->x);
    EXPECT_EQ(image().yOrigin(), image().marker()->y);
    EXPECT_EQ(image().current()->markers().size(), 1u);

    // The next frame tracks it.
    EXPECT_EQ(image().view(image().current()), VPTrackingResult::Found);
    expose();
    EXPECT_EQ(image().lastTracking(), VPTrackingResult::Found);
    EXPECT_EQ(image().xx().size(), 3u);
}

TEST_F(ImageDisplayTest, ADragDrawsTheSubframe) {
    start();
    expose();
    image().zoomActualSize();
    QTest::mousePress(ui().imageView, Qt::LeftButton, {}, widgetPoint(100, 200));
    QTest::mouseMove(ui().imageView, widgetPoint(160, 240));
    QTest::mouseRelease(ui().imageView, Qt::LeftButton, {}, widgetPoint(300, 250));
    EXPECT_EQ(ui().statusText->text(), "frame [100, 200]+[200, 50]");
    ASSERT_TRUE(image().subframe());
    EXPECT_TRUE(image().subframeFinished());
    EXPECT_EQ(image().current()->frame(), (ImageRect{100, 200, 200, 50}));
}

TEST_F(ImageDisplayTest, ZoomMenusSayTheZoom) {
    start();
    expose();
    const double fitted = image().zoomDivisor();
    std::vector<std::string> messages;
    for (QAction* menu :
         {ui().zoomActualSizeMenu, ui().zoomInMenu, ui().zoomOutMenu, ui().zoomOutMenu}) {
        menu->trigger();
        messages.push_back(ui().statusText->text().toStdString());
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"Zoom to 100%", "Zoom to 200%", "Zoom to 100%",
                                                  "Zoom to 50%"}));
    EXPECT_EQ(ui().imageView->size(), QSize(640, 480));
    // Smaller than the visible area: shown in its middle.
    QApplication::processEvents();
    const QSize area = ui().imageScrollView->viewport()->size();
    ASSERT_GT(area.width(), 640);
    EXPECT_EQ(ui().imageView->pos(),
              QPoint((area.width() - 640) / 2, std::max(0, (area.height() - 480) / 2)));
    ui().zoomToFitMenu->trigger();
    EXPECT_TRUE(image().isZoomToFit());
    EXPECT_EQ(image().zoomDivisor(), fitted);
}

TEST_F(ImageDisplayTest, SolarFramesLockOnTheDiscCentre) {
    environment.settings().setBool("solarGuidingMode", true);
    start();
    expose();
    ASSERT_TRUE(image().marker());
    EXPECT_NEAR(image().xOrigin(), 640, 2);
    EXPECT_NEAR(image().yOrigin(), 480, 2);
    EXPECT_EQ(image().xx().size(), 1u);
    ASSERT_TRUE(image().current()->sunMarker());
    EXPECT_EQ(image().current()->sunMarker()->x, image().xOrigin());
}
