// The window's controls over the loop's states, the subframe, and the camera's
// own reports while the loop runs.
#include "tests/guiding/loop/LoopFixture.h"
#include "tests/guiding/loop/SimulatorLoopFixture.h"

namespace {

// The controls that follow the loop's mode, as enabled (1) or not (0).
struct ControlState {
    bool duration, gain, makeDarks, calibrate, guide, dither, abort, frame, slew, outputChoice,
        calibrationStep;
    int segment;  // the selected segment of the guide button
    friend bool operator==(const ControlState&, const ControlState&) = default;
};

std::ostream& operator<<(std::ostream& out, const ControlState& s) {
    return out << "duration " << s.duration << " gain " << s.gain << " darks " << s.makeDarks
               << " calibrate " << s.calibrate << " guide " << s.guide << " dither " << s.dither
               << " abort " << s.abort << " frame " << s.frame << " slew " << s.slew << " output "
               << s.outputChoice << " step " << s.calibrationStep << " segment " << s.segment;
}

}  // namespace

class LoopControlsTest : public LoopTest {
  protected:
    ControlState controls() const {
        return {durationCombo.isEnabled(),
                gainSlider.isEnabled(),
                makeDarksMenu.isEnabled(),
                calibrateMenu.isEnabled(),
                guideMenu.isEnabled(),
                ditherMenu.isEnabled(),
                abortButton.isEnabled(),
                frameButton.isEnabled(),
                guider->slewButtonsEnabled(),
                guider->outputChoiceEnabled(),
                calibrationPanel.step.isEnabled(),
                guideButton.selectedSegment()};
    }
};

TEST_F(LoopControlsTest, TheControlsFollowTheModeOfTheLoop) {
    FakeCameraOptions options;
    options.guidePort = true;
    options.subframes = true;
    options.gain = FakeControlReport{};
    const auto camera = startWith(options);
    selectGuider(camera);
    calibrationPanel.raSpeed.setText("1");
    controller->updateControls();
    // No frame and no star yet: neither calibration nor guiding can start.
    EXPECT_EQ(controls(), (ControlState{1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, -1}));

    controller->previewAction();
    settle();
    deliverFrame(*camera);
    // A marker starts nothing until its star is found in a frame.
    image.controller->setMarker(FITSStar{32, 24});
    controller->updateControls();
    EXPECT_EQ(controls(), (ControlState{1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 0}));
    deliverFrame(*camera);
    EXPECT_EQ(controls(), (ControlState{1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(guideButton.isEnabledForSegment(1), calibrateMenu.isEnabled());

    controller->calibrateAction();
    settle();
    EXPECT_EQ(controls(), (ControlState{0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1}));

    controller->guideAction();
    settle();
    EXPECT_EQ(controls(), (ControlState{0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 2}));

    // The guide button runs the action of the segment picked.
    guideButton.setSelected(true, 0);
    controller->guide();
    settle();
    EXPECT_EQ(statusLine(), "Preview...");
    EXPECT_FALSE(calibration()->isGuiding());
    EXPECT_EQ(camera->exposuresInFlight(), 1);
}

TEST_F(LoopControlsTest, WithoutACameraEveryCameraControlIsOff) {
    const auto camera = startWith();
    select(0);
    EXPECT_EQ(controls(), (ControlState{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, -1}));
    EXPECT_FALSE(previewMenu.isEnabled());
    EXPECT_FALSE(useDarksMenu.isEnabled());
    for (int segment = 0; segment < 3; ++segment) {
        EXPECT_FALSE(guideButton.isEnabledForSegment(segment));
    }
    EXPECT_EQ(fps.text(), "N/A");
    EXPECT_EQ(controller->masterDark().frame(), nullptr);
}

TEST_F(LoopControlsTest, FrameSetsTheDrawnSubframeOrResetsToTheWholeSensor) {
    FakeCameraOptions options;
    options.subframes = true;
    const auto camera = startWith(options);
    binningPopup.setCurrentIndex(1);  // 2 x 2
    controller->binningSelected();
    camera->setFrame({100, 50, 640, 480});
    image.controller->setMarker(FITSStar{10, 10});

    // Drawn on the frame at zoom 1, in its pixels, which are binned 2 x 2.
    image.controller->dragged(QRectF(10, 5, 20, 15), true);
    ASSERT_TRUE(image.controller->subframe());
    controller->frame();
    EXPECT_EQ(camera->framesSet.back(), (PXFrame{120, 60, 40, 30}));
    EXPECT_EQ(statusLine(), "Set frame [120, 60]+[40, 30]");
    EXPECT_FALSE(image.controller->subframe());
    EXPECT_FALSE(image.controller->marker());

    image.controller->setZoomDivisor(4);
    controller->frame();
    EXPECT_EQ(camera->framesSet.back(), (PXFrame{0, 0, 1280, 960}));
    EXPECT_EQ(statusLine(), "Reset frame");
    EXPECT_EQ(image.controller->zoomDivisor(), 1);
}

TEST_F(LoopControlsTest, RemovingTheCapturingCameraStopsTheLoop) {
    const auto camera = startWith();
    controller->previewAction();
    settle();
    ASSERT_TRUE(controller->capturing());

    driver->unplug(camera);
    settle();

    EXPECT_FALSE(controller->capturing());
    EXPECT_EQ(controller->device(), nullptr);
    EXPECT_EQ(cameraPopup.count(), 1);
    EXPECT_TRUE(cameraPopup.isEnabled());
}

TEST_F(LoopControlsTest, ADeviceErrorDuringACaptureEndsIt) {
    const auto camera = startWith();
    controller->previewAction();
    settle();

    camera->failLeavingExposure("Failed to read pixels");
    settle();

    EXPECT_FALSE(controller->capturing());
    passStatusHold();
    EXPECT_EQ(statusLine(), "Failed to read pixels");
    EXPECT_EQ(statusImage.status(), PXStatusLight::None);
    EXPECT_TRUE(cameraPopup.isEnabled());
    // The frame still in flight is shown, but it does not take the loop on.
    deliverFrame(*camera);
    EXPECT_EQ(graphs->painted, 1);
    EXPECT_FALSE(controller->capturing());
    EXPECT_EQ(camera->exposures.size(), 1u);
    // The camera stays selected; a text that is no error changes nothing.
    EXPECT_EQ(controller->device(), camera);
    controller->previewAction();
    settle();
    camera->currentDelegate()->deviceNotification(camera, false, "Cooling");
    settle();
    EXPECT_TRUE(controller->capturing());
}

// The loop with the simulated camera, which reads its frames itself.
class SimulatedLoopControlsTest : public SimulatorLoopTest {};

// A frame the camera could not read ends its exposure with that error alone: the
// reason is on the status line and in the log, the loop has ended, and the
// controls agree (Abort off, Preview on, no mode shown). The end is waited for,
// so a camera that stays silent fails the test. The next Preview runs again.
TEST_F(SimulatedLoopControlsTest, AFrameThatCouldNotBeReadEndsTheLoopWithItsReason) {
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    durationCombo.setEditText("0");
    const auto camera = controller->device();
    const PXResolution sensor = camera->resolution();
    // A subframe beyond the sensor, which the camera cannot read out.
    camera->setFrame({sensor.width + 10, sensor.height + 10, 10, 10});
    const std::string message =
        "Frame from CCD Simulator could not be read: the requested subframe lies outside the "
        "sensor";

    controller->previewAction();
    ASSERT_TRUE(runQueuesUntil(environment.loop(), [&] {
        return log.contains(message) && !controller->capturing();
    })) << "the camera's error did not end the loop";

    // The camera's error is shown once "Preview..." has been held long enough to read.
    passStatusHold();
    EXPECT_EQ(statusLine(), message);
    EXPECT_FALSE(abortButton.isEnabled());
    EXPECT_FALSE(abortMenu.isEnabled());
    EXPECT_TRUE(previewMenu.isEnabled());
    EXPECT_TRUE(guideButton.isEnabledForSegment(0));
    EXPECT_EQ(guideButton.selectedSegment(), -1);
    EXPECT_EQ(statusImage.status(), PXStatusLight::None);

    camera->setFrame({0, 0, sensor.width, sensor.height});
    const int painted = graphs->painted;
    controller->previewAction();
    ASSERT_TRUE(runQueuesUntil(environment.loop(), [&] { return graphs->painted > painted; }))
        << "no frame after the next Preview";
    EXPECT_TRUE(controller->capturing());
    controller->abort();
    ASSERT_TRUE(runQueuesUntil(environment.loop(), [&] { return !controller->capturing(); }));
    settle();
}

TEST_F(LoopControlsTest, TheCamerasDisconnectionStopsCalibrationAndGuiding) {
    const auto camera = startWith();
    controller->calibrateAction();
    settle();
    ASSERT_TRUE(calibration()->isCalibrating());

    camera->currentDelegate()->cameraNotificationConnected(camera, false);
    settle();

    EXPECT_EQ(calibration()->modes(), VPGuidingModes{});
    EXPECT_TRUE(controller->abortRequested());
    EXPECT_EQ(controller->device(), nullptr);
}

class GuideStarTest : public LoopControlsTest {
  protected:
    // Previews with a guide output and a valid calibration, the star picked and
    // found in the next frame.
    std::shared_ptr<FakeCamera> startOnStar() {
        FakeCameraOptions options;
        options.guidePort = true;
        options.subframes = true;
        auto camera = startWith(options);
        selectGuider(camera);
        calibrationPanel.raSpeed.setText("1");
        calibration()->updated();
        controller->previewAction();
        settle();
        deliverFrame(*camera);
        const double zoom = image.controller->zoomDivisor();
        image.controller->selected(QPointF(32 / zoom, 24 / zoom));
        deliverFrame(*camera);
        EXPECT_TRUE(guideMenu.isEnabled());
        EXPECT_FALSE(controller->guideRefusal());
        return camera;
    }

    void expectForgotten() {
        EXPECT_FALSE(image.controller->marker());
        EXPECT_EQ(image.controller->xOrigin(), 0);
        EXPECT_EQ(image.controller->yOrigin(), 0);
        EXPECT_TRUE(image.controller->xx().empty());
        EXPECT_FALSE(calibrateMenu.isEnabled());
        EXPECT_FALSE(guideMenu.isEnabled());
        EXPECT_FALSE(guideButton.isEnabledForSegment(2));
        EXPECT_EQ(controller->guideRefusal(), "no guide star selected");
    }
};

TEST_F(GuideStarTest, ANewBinningForgetsTheStarAndItsLockAndStopsGuidingOnIt) {
    const auto camera = startOnStar();
    EXPECT_DOUBLE_EQ(image.controller->xOrigin(), 32);
    // The binning it has already changes nothing.
    controller->binningSelected();
    EXPECT_TRUE(image.controller->marker());
    EXPECT_TRUE(guideMenu.isEnabled());

    binningPopup.setCurrentIndex(1);
    controller->binningSelected();
    settle();
    expectForgotten();
    // The next frames find no star where the old one was, and guide nothing.
    deliverFrame(*camera);
    expectForgotten();
    EXPECT_TRUE(controller->capturing());

    // While guiding (a remote client may change the binning then): guiding stops,
    // the loop goes on as a preview.
    binningPopup.setCurrentIndex(0);
    controller->binningSelected();
    image.controller->selected(
        QPointF(32 / image.controller->zoomDivisor(), 24 / image.controller->zoomDivisor()));
    deliverFrame(*camera);
    controller->guideAction();
    settle();
    ASSERT_TRUE(calibration()->isGuiding());
    binningPopup.setCurrentIndex(1);
    controller->binningSelected();
    settle();
    EXPECT_EQ(calibration()->modes(), VPGuidingModes{});
    expectForgotten();
    deliverFrame(*camera);
    EXPECT_TRUE(controller->capturing());
    EXPECT_EQ(guideButton.selectedSegment(), 0);
}

TEST_F(GuideStarTest, ANewFrameOrCameraForgetsTheStarToo) {
    const auto camera = startOnStar();
    controller->abort();
    settle();
    controller->frame();
    expectForgotten();

    image.controller->selected(
        QPointF(32 / image.controller->zoomDivisor(), 24 / image.controller->zoomDivisor()));
    ASSERT_TRUE(image.controller->marker());
    select(1);
    EXPECT_FALSE(image.controller->marker());
    EXPECT_EQ(image.controller->xOrigin(), 0);
    EXPECT_FALSE(guideMenu.isEnabled());
}

TEST_F(GuideStarTest, AMarkerWhoseStarIsLostLeavesCalibrateAndGuideDisabled) {
    const auto camera = startOnStar();
    camera->deliver(starFrame(64, 48, {}));
    settle();
    EXPECT_TRUE(image.controller->marker());
    EXPECT_EQ(image.controller->lastTracking(), VPTrackingResult::Lost);
    EXPECT_FALSE(calibrateMenu.isEnabled());
    EXPECT_FALSE(guideMenu.isEnabled());
    EXPECT_EQ(controller->guideRefusal(), "no guide star selected");
    // Found again, it may be guided on.
    deliverFrame(*camera);
    EXPECT_TRUE(guideMenu.isEnabled());
}
