// The one unit of guiding errors in every label: pixels until a focal length and
// the camera's pixel size give the image scale, then arcseconds.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QPointF>
#include <array>

#include "app/VPApplicationDelegate.h"
#include "app/VPMainInterface.h"
#include "support/Dispatch.h"
#include "tests/guiding/FakeCameras.h"
#include "tests/guiding/GuideFrames.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui_VPMainWindow.h"

namespace {

VPDriverRegistry oneCamera(std::shared_ptr<FakeCamera> camera) {
    VPDriverRegistry registry;
    registry.add({"useSimulator", "Fake Cameras",
                  [camera](const std::shared_ptr<PXDriverDelegate>& delegate) {
                      return VPDriverRegistry::Drivers{PXDriver::create<FakeCameraDriver>(
                          delegate, std::vector<std::shared_ptr<FakeCamera>>{camera})};
                  }});
    return registry;
}

// What the window and the INDI device say about the errors' unit.
struct Labels {
    std::string rms, xyTitle, rdTitle, graphTitle, indiRA, indiDec;
};

class UnitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(interface.indiServer(), nullptr);
        delegate.applicationDidFinishLaunching();
        run();
        ui.cameraPopup->setCurrentIndex(1);
        emit ui.cameraPopup->activated(1);
        run();
        ASSERT_TRUE(interface.cameraController()->cameraConnected());
        // A calibration, and a star the guiding steps find 2 pixels right of the lock.
        ui.raSpeed->setText("1");
        ui.decSpeed->setText("1");
        interface.calibration()->updated();
    }

    void TearDown() override {
        interface.close();
        environment.drainBackground();
        run();
    }

    void run() {
        environment.loop().runPending();
        environment.drainBackground();
        environment.loop().runPending();
    }

    // The user picks an entry of the camera pop-up.
    void chooseCamera(int index) {
        ui.cameraPopup->setCurrentIndex(index);
        emit ui.cameraPopup->activated(index);
        run();
    }

    // Where the calibration box is in the window (left, top, width, height),
    // once the layout has taken up what changed.
    std::array<int, 4> calibrationBoxPlace() {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents();
        }
        QWidget& box = *ui.calibrationBox;
        const QPoint corner = box.mapTo(&interface.window(), QPoint(0, 0));
        return {corner.x(), corner.y(), box.width(), box.height()};
    }

    // A frame with the star, taken with the binning (0: a frame that says none).
    static std::shared_ptr<FITSImage> frameAt(double x, int binning) {
        auto frame = starFrame(64, 48, {{x, 24}});
        if (binning > 0) {
            addCard(*frame, "XBINNING", binning);
            addCard(*frame, "YBINNING", binning);
        }
        return frame;
    }

    // A star picked in a frame, then two guiding steps: the first takes the lock,
    // the second measures the star 2 frame pixels right of it.
    void guide(int binning = 0) {
        const auto image = interface.imageController();
        const auto calibration = interface.calibration();
        calibration->stopGuiding();
        image->view(frameAt(32, binning));
        image->selected(QPointF(32 / image->zoomDivisor(), 24 / image->zoomDivisor()));
        ASSERT_TRUE(image->marker());
        calibration->startGuiding();
        ASSERT_TRUE(calibration->isGuiding());
        calibration->guide();
        ASSERT_EQ(image->view(frameAt(34, binning)), VPTrackingResult::Found);
        calibration->guide();
        interface.graphsController()->paintGraph();
        // Before the history reset that the start of guiding posted empties them.
        offset = image->xx().back();
        error = calibration->raValues().back();
        run();
    }

    Labels labels() const {
        const VPGraphsControllerOutlets& graphs = interface.graphViews().outlets;
        Labels shown{ui.raRMSE->text().toStdString(),
                     graphs.xyTitle->text().toStdString(),
                     graphs.rdTitle->text().toStdString(),
                     graphs.graphTitle->text().toStdString(),
                     "",
                     ""};
        const std::lock_guard lock(interface.indiServer()->modelLock());
        shown.indiRA = *interface.indiServer()->model().raErrorItem->label();
        shown.indiDec = *interface.indiServer()->model().decErrorItem->label();
        return shown;
    }

    double offset = 0;  // the star's x offset and RA error at the second step
    double error = 0;
    TestEnvironment environment;
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();  // 3.75 micron pixels
    VPMainInterface interface { oneCamera(camera) };
    VPApplicationDelegate delegate{interface};
    const Ui::VPMainWindow& ui = interface.window().ui();
};

}  // namespace

TEST_F(UnitsTest, EveryLabelSaysPixelsUntilAFocalLengthGivesArcseconds) {
    guide();
    Labels shown = labels();
    EXPECT_EQ(shown.rms, "2.00 px");
    EXPECT_NEAR(offset, 2, 1e-9);
    EXPECT_NEAR(error, 2, 1e-9);
    EXPECT_EQ(shown.xyTitle, "X and Y offset (pixels)");
    EXPECT_EQ(shown.rdTitle, "RA and Dec error (pixels)");
    EXPECT_EQ(shown.graphTitle, "X and Y offset (pixels)");
    EXPECT_EQ(shown.indiRA, "RA RMS Error [pixels]");
    EXPECT_EQ(shown.indiDec, "Dec RMS Error [pixels]");

    // A focal length of 1000 mm with 3.75 micron pixels: 0.7725 arcseconds per pixel.
    delegate.preferences();
    interface.preferencesSheet().textField("focalLengthText")->setText("1000");
    interface.preferencesSheet().accept();
    run();
    guide();
    shown = labels();
    EXPECT_EQ(shown.rms, "1.54 arcsec");
    EXPECT_EQ(shown.xyTitle, "X and Y offset (arcseconds)");
    EXPECT_EQ(shown.rdTitle, "RA and Dec error (arcseconds)");
    EXPECT_EQ(shown.indiRA, "RA RMS Error [arcseconds]");
    EXPECT_EQ(shown.indiDec, "Dec RMS Error [arcseconds]");
    EXPECT_NEAR(offset, 2 * 0.7725, 1e-9);
    EXPECT_NEAR(error, 2 * 0.7725, 1e-9);

    // No focal length again: back to pixels everywhere.
    delegate.preferences();
    interface.preferencesSheet().textField("focalLengthText")->setText("0");
    interface.preferencesSheet().accept();
    run();
    guide();
    shown = labels();
    EXPECT_EQ(shown.rms, "2.00 px");
    EXPECT_EQ(shown.rdTitle, "RA and Dec error (pixels)");
    EXPECT_EQ(shown.indiRA, "RA RMS Error [pixels]");
}

TEST_F(UnitsTest, ANegativeFocalLengthGivesNoImageScale) {
    environment.settings().setDouble("focalLengthText", -1000);
    interface.cameraController()->savePreferences();
    EXPECT_FALSE(environment.settings().hasKey("resolution"));
    guide();
    EXPECT_EQ(labels().rms, "2.00 px");
    EXPECT_EQ(labels().indiRA, "RA RMS Error [pixels]");
}

TEST_F(UnitsTest, ArcsecondsAreThoseOfThePixelsOfTheFrameTakenAtItsBinning) {
    // 1000 mm with 3.75 micron pixels: 0.7725 arcseconds per sensor pixel, so a
    // pixel of a frame binned n x n spans n times that.
    delegate.preferences();
    interface.preferencesSheet().textField("focalLengthText")->setText("1000");
    interface.preferencesSheet().accept();
    run();
    struct Case {
        int binning;
        const char* rms;       // 2 frame pixels
        const char* minError;  // the panel's 0.05 px
    };
    const Case cases[] = {{1, "1.54 arcsec", "0.04 arcsec"},
                          {2, "3.09 arcsec", "0.08 arcsec"},
                          {3, "4.63 arcsec", "0.12 arcsec"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binning);
        guide(c.binning);
        const double arcseconds = 2 * 0.7725 * c.binning;
        EXPECT_NEAR(offset, arcseconds, 1e-9);
        EXPECT_NEAR(error, arcseconds, 1e-9);
        EXPECT_EQ(labels().rms, c.rms);
        EXPECT_EQ(ui.decRMSE->text().toStdString(), "0.00 arcsec");
        EXPECT_EQ(ui.raMinText->text().toStdString(), c.minError);
        EXPECT_EQ(ui.decMinText->text().toStdString(), c.minError);
        const std::lock_guard lock(interface.indiServer()->modelLock());
        EXPECT_NEAR(interface.indiServer()->model().raErrorItem->value(), arcseconds, 1e-9);
        EXPECT_NEAR(interface.indiServer()->model().decErrorItem->value(), 0, 1e-9);
    }
    // The stored image scale stays that of one sensor pixel, and pixels stay
    // pixels whatever the binning.
    EXPECT_DOUBLE_EQ(environment.settings().doubleForKey("resolution", 0), 0.7725);
    delegate.preferences();
    interface.preferencesSheet().textField("focalLengthText")->setText("0");
    interface.preferencesSheet().accept();
    run();
    EXPECT_EQ(ui.raMinText->text().toStdString(), "0.05px");
    guide(2);
    EXPECT_EQ(labels().rms, "2.00 px");
    EXPECT_NEAR(error, 2, 1e-9);
}

// The scale is known as soon as the camera connects with a focal length set:
// the minimum errors say so at once, as the graph titles and the INDI device
// do, before any calibration or frame; and the calibration box stays where it
// is, whichever unit its labels read.
TEST_F(UnitsTest, EveryLabelTakesTheUnitAsSoonAsTheScaleIsKnownAndTheBoxStays) {
    interface.window().show();
    const std::array<int, 4> place = calibrationBoxPlace();
    environment.settings().setDouble("focalLengthText", 1000);
    struct State {
        int camera;
        const char* minError;
        const char* unit;
    };
    const State states[] = {
        {0, "0.05px", "pixels"}, {1, "0.04 arcsec", "arcseconds"}, {0, "0.05px", "pixels"}};
    for (const State& state : states) {
        SCOPED_TRACE(state.camera);
        chooseCamera(state.camera);
        EXPECT_EQ(ui.raMinText->text().toStdString(), state.minError);
        EXPECT_EQ(ui.decMinText->text().toStdString(), state.minError);
        const Labels shown = labels();
        EXPECT_EQ(shown.xyTitle, std::string("X and Y offset (") + state.unit + ")");
        EXPECT_EQ(shown.rdTitle, std::string("RA and Dec error (") + state.unit + ")");
        EXPECT_EQ(shown.graphTitle, shown.xyTitle);
        EXPECT_EQ(shown.indiRA, std::string("RA RMS Error [") + state.unit + "]");
        EXPECT_EQ(calibrationBoxPlace(), place);
    }
}
