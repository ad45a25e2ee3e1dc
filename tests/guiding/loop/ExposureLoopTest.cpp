// The capture loop with a fake camera: starting, pausing and stopping it, the
// frame rate, failures and the pulse door.
#include <cmath>
#include <limits>

#include "tests/guiding/loop/LoopFixture.h"

using Durations = std::vector<double>;

TEST_F(LoopTest, PreviewTakesOneExposureAfterAnother) {
    const auto camera = startWith();

    controller->previewAction();
    settle();
    EXPECT_EQ(statusLine(), "Preview...");
    EXPECT_EQ(camera->exposures, (Durations{0.5}));
    EXPECT_TRUE(controller->capturing());
    EXPECT_EQ(progressIndicator.maxValue(), 0.5);
    EXPECT_EQ(statusImage.status(), PXStatusLight::PartiallyAvailable);

    for (int frame = 1; frame <= 3; ++frame) {
        deliverFrame(*camera);
        EXPECT_EQ(graphs->painted, frame);
        EXPECT_EQ(camera->exposures.size(), static_cast<size_t>(frame + 1));
    }
    // Every frame was shown and handed no pulse on.
    EXPECT_NE(image.controller->current(), nullptr);
    EXPECT_EQ(guider->raValues(), (Durations{0, 0, 0}));
    EXPECT_EQ(progressIndicator.doubleValue(), 0.5);  // the next exposure's
    EXPECT_EQ(camera->exposuresInFlight(), 1);
}

TEST_F(LoopTest, TheDurationIsReadAtEachStartAndOnlyAFiniteOneCounts) {
    const auto camera = startWith();
    controller->previewAction();
    settle();
    for (const char* typed : {"2", "abc", "-1", "inf", "nan", "0", "1e400", "0.25"}) {
        durationCombo.setEditText(typed);
        deliverFrame(*camera);
    }
    EXPECT_EQ(camera->exposures, (Durations{0.5, 2, 2, 2, 2, 2, 0, 0, 0.25}));
}

TEST_F(LoopTest, ATypedDurationThatIsNoNumberOfSecondsIsNotStored) {
    startWith();
    durationCombo.setEditText("0.25");
    controller->durationChanged();
    durationCombo.setEditText("-3");
    controller->durationChanged();
    EXPECT_EQ(environment.settings().stringForKey("Fake Camera.duration", ""), "0.25");
    EXPECT_EQ(durationCombo.currentText(), "0.25");
}

TEST_F(LoopTest, AbortStopsTheCameraAndEndsTheLoopWithTheMissingFrame) {
    const auto camera = startWith();
    controller->previewAction();
    settle();
    deliverFrame(*camera);

    controller->abort();
    EXPECT_EQ(statusLine(), "Aborted");
    EXPECT_EQ(camera->aborts, 1);
    EXPECT_EQ(fps.text(), "N/A");
    settle();

    EXPECT_FALSE(controller->capturing());
    EXPECT_EQ(camera->exposures.size(), 2u);
    // The controls of a selected camera with the loop stopped.
    EXPECT_TRUE(cameraPopup.isEnabled());
    EXPECT_TRUE(binningPopup.isEnabled());
    EXPECT_FALSE(abortMenu.isEnabled());
    EXPECT_FALSE(abortButton.isEnabled());
    EXPECT_TRUE(previewMenu.isEnabled());
    EXPECT_EQ(guideButton.selectedSegment(), -1);
    EXPECT_EQ(statusImage.status(), PXStatusLight::Available);
    // The stop request stays until the next starting action, which starts afresh.
    EXPECT_TRUE(controller->abortRequested());
    controller->previewAction();
    settle();
    EXPECT_FALSE(controller->abortRequested());
    EXPECT_EQ(camera->exposures.size(), 3u);
}

TEST_F(LoopTest, AFrameThatArrivesAfterAbortIsShownAndTheNextStartEndsTheLoop) {
    const auto camera = startWith();
    controller->calibrateAction();
    settle();
    // The frame is on its way to the main queue when the user aborts.
    camera->deliver(starFrame(64, 48, {{32, 24}}));
    controller->abort();
    EXPECT_FALSE(calibration()->isCalibrating());
    settle();

    EXPECT_EQ(graphs->painted, 1);
    EXPECT_FALSE(controller->capturing());
    EXPECT_FALSE(controller->abortRequested());
    EXPECT_EQ(camera->exposures.size(), 1u);
}

TEST_F(LoopTest, SuspendLetsTheExposureInFlightFinishAndResumeGoesOn) {
    const auto camera = startWith();
    controller->previewAction();
    settle();

    controller->suspend("Suspended over INDI server");
    deliverFrame(*camera);
    // The frame was processed; the next start only shows the text.
    EXPECT_EQ(graphs->painted, 1);
    EXPECT_EQ(statusLine(), "Suspended over INDI server");
    EXPECT_EQ(camera->exposures.size(), 1u);
    EXPECT_TRUE(controller->capturing());

    controller->resume();
    settle();
    EXPECT_EQ(controller->suspended(), std::nullopt);
    EXPECT_EQ(camera->exposures.size(), 2u);
    // A second resume finds no pause.
    controller->resume();
    settle();
    EXPECT_EQ(camera->exposures.size(), 2u);
}

TEST_F(LoopTest, ResumeWhileAnExposureIsInFlightStartsNothingExtra) {
    const auto camera = startWith();
    controller->previewAction();
    settle();
    controller->suspend("Paused");

    controller->resume();
    settle();
    EXPECT_EQ(camera->exposures.size(), 1u);
    // The exposure in flight leads to the next one as usual.
    deliverFrame(*camera);
    EXPECT_EQ(camera->exposures.size(), 2u);
    EXPECT_EQ(camera->exposuresInFlight(), 1);
}

TEST_F(LoopTest, ActionsOnALoopStoppedAtAPauseTakeEffect) {
    struct Case {
        const char* action;
        void (VPCameraController::*run)();
        size_t exposures;  // after the one that led to the pause
        bool capturing;
    };
    const Case cases[] = {
        {"preview", &VPCameraController::previewAction, 2, true},
        {"calibrate", &VPCameraController::calibrateAction, 2, true},
        {"guide", &VPCameraController::guideAction, 2, true},
        {"abort", &VPCameraController::abort, 1, false},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const auto camera = std::make_shared<FakeCamera>();
        driver->plug(camera);
        run();
        select(cameraPopup.count() - 1);
        controller->previewAction();
        controller->suspend("Paused");
        settle();
        deliverFrame(*camera);
        ASSERT_EQ(statusLine(), "Paused");

        (controller.get()->*c.run)();
        settle();
        EXPECT_EQ(controller->suspended(), std::nullopt);
        EXPECT_EQ(camera->exposures.size(), c.exposures);
        EXPECT_EQ(controller->capturing(), c.capturing);
        // Resume has nothing left to do.
        controller->resume();
        settle();
        EXPECT_EQ(camera->exposures.size(), c.exposures);
        controller->abort();
        settle();
    }
}

TEST_F(LoopTest, SwitchingTheModeWhileRunningRequestsNoExtraExposure) {
    const auto camera = startWith();
    controller->previewAction();
    settle();
    controller->calibrateAction();
    settle();
    EXPECT_TRUE(calibration()->isCalibrating());
    EXPECT_TRUE(calibration()->modes().doInitialize);
    controller->previewAction();
    settle();
    EXPECT_FALSE(calibration()->isCalibrating());
    EXPECT_EQ(camera->exposures.size(), 1u);
    EXPECT_EQ(controller->fpsCount(), 0);
}

TEST_F(LoopTest, TheFrameRateIsTheStartsSinceTheActionPerSecond) {
    const auto camera = startWith();
    controller->previewAction();  // start 1 at 0 s: nothing counted before it
    settle();
    EXPECT_TRUE(server->rates.empty());
    EXPECT_EQ(fps.text(), "N/A");
    for (const double seconds : {0.5, 1.5, 1.0}) {  // starts 2, 3 and 4
        environment.clock().advance(secondsToDuration(seconds));
        deliverFrame(*camera);
    }
    // k - 1 starts over the seconds since the action: 1 / 0.5, 2 / 2, 3 / 3.
    EXPECT_EQ(server->rates, (Durations{2, 1, 1}));
    EXPECT_EQ(fps.text(), "1.00");
    EXPECT_EQ(controller->fpsCount(), 4);

    // Once the loop stops, the INDI device shows no rate either, as the window.
    controller->abort();
    settle();
    EXPECT_EQ(fps.text(), "N/A");
    EXPECT_EQ(server->rates, (Durations{2, 1, 1, 0}));
    controller->updateControls();
    EXPECT_EQ(server->rates.size(), 4u);  // once, not at every refresh

    // The same when a failing exposure ends the loop.
    controller->previewAction();
    settle();
    environment.clock().advance(secondsToDuration(1));
    deliverFrame(*camera);
    ASSERT_EQ(server->rates.back(), 1);
    camera->deliver(nullptr);
    settle();
    EXPECT_FALSE(controller->capturing());
    EXPECT_EQ(fps.text(), "N/A");
    EXPECT_EQ(server->rates.back(), 0);
}

TEST_F(LoopTest, PreviewWithoutACameraOnlyCountsTheStart) {
    start({std::make_shared<FakeCamera>()});
    controller->previewAction();
    settle();
    EXPECT_EQ(statusLine(), "Preview...");
    EXPECT_EQ(controller->fpsCount(), 1);
    EXPECT_FALSE(controller->capturing());
}

TEST_F(LoopTest, AFailingCameraEndsTheLoopWithItsError) {
    FakeCameraOptions options;
    options.failsExposures = true;
    const auto camera = startWith(options);

    controller->previewAction();
    settle();

    EXPECT_EQ(camera->exposures.size(), 1u);
    EXPECT_FALSE(controller->capturing());
    passStatusHold();
    EXPECT_EQ(statusLine(), "Failed to start exposure");
    EXPECT_TRUE(cameraPopup.isEnabled());
    EXPECT_FALSE(abortButton.isEnabled());
}

TEST_F(LoopTest, GuideNeedsAValidCalibrationToChangeTheMode) {
    const auto camera = startWith();
    for (const char* speed : {"0", "nan", "inf"}) {
        calibrationPanel.raSpeed.setText(speed);
        calibrationPanel.decSpeed.setText("0");
        controller->guideAction();
        settle();
        EXPECT_EQ(statusLine(), "Guiding...");
        EXPECT_FALSE(calibration()->isGuiding()) << speed;
    }
    EXPECT_EQ(camera->exposures.size(), 1u);

    calibrationPanel.decSpeed.setText("-1");
    controller->guideAction();
    EXPECT_TRUE(calibration()->isGuiding());
    EXPECT_TRUE(calibration()->modes().doInitialize);
}

TEST_F(LoopTest, DitherActsOnlyWhileGuiding) {
    const auto camera = startWith();
    controller->previewAction();
    settle();
    controller->ditherAction();
    EXPECT_EQ(statusLine(), "Preview...");

    calibrationPanel.raSpeed.setText("1");
    controller->guideAction();
    log.clear();
    controller->ditherAction();
    EXPECT_TRUE(log.contains("Dithering..."));
    EXPECT_EQ(statusLine(), "Dithering started");
}

TEST_F(LoopTest, ThePulseDoorRecordsEveryPairSendsOnlyRealPulsesAndGoesOnOnce) {
    FakeCameraOptions options;
    options.guidePort = true;
    const auto camera = startWith(options);
    selectGuider(camera);
    ASSERT_TRUE(guider->guiderConnected());

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double ra, dec;
        std::vector<std::pair<double, double>> sent;
    };
    const Case cases[] = {
        {0, 0, {}},
        {0.25, -0.5, {{0.25, -0.5}}},
        {nan, 0.5, {{0, 0.5}}},
        {inf, -nan, {}},
    };
    for (const Case& c : cases) {
        // A stop request makes the continuation's start end the loop at once.
        controller->abort();
        settle();
        camera->pulses.clear();
        const int64_t starts = controller->fpsCount();

        guider->guide(c.ra, c.dec);
        settle();

        EXPECT_EQ(camera->pulses, c.sent) << c.ra << " " << c.dec;
        EXPECT_EQ(controller->fpsCount(), starts + 1) << c.ra << " " << c.dec;
        EXPECT_FALSE(controller->capturing());
    }
    EXPECT_EQ(guider->raValues(), (Durations{0, 0.25, 0, 0}));
    EXPECT_EQ(guider->decValues(), (Durations{0, -0.5, 0.5, 0}));
    EXPECT_TRUE(camera->exposures.empty());
}

// A calibration step that is no usable pulse length (the wrong way, none, not a
// number, longer than a guide output takes) is refused before any pulse: the
// status line says why, the step field shows the last good step again and the
// loop goes on as it was. A good step pulses the mount.
TEST_F(LoopTest, ACalibrationStepThatIsNoUsablePulseLengthIsRefusedBeforeAnyPulse) {
    FakeCameraOptions options;
    options.guidePort = true;
    const auto camera = startWith(options);
    selectGuider(camera);
    ASSERT_TRUE(guider->guiderConnected());
    calibrationPanel.step.setText("0.4");
    calibration()->updated();
    controller->previewAction();
    settle();
    deliverFrame(*camera);
    const double zoom = image.controller->zoomDivisor();
    image.controller->selected(QPointF(32 / zoom, 24 / zoom));
    ASSERT_TRUE(image.controller->marker());

    struct Case {
        const char* step;
        bool pulses;
    };
    const Case cases[] = {{"-1", false},  {"0", false},   {"nan", false}, {"inf", false},
                          {"1e9", false}, {"abc", false}, {"0.5", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        controller->previewAction();
        settle();
        camera->pulses.clear();
        calibrationPanel.step.setText(c.step);
        controller->calibrateAction();
        settle();
        // The clean-up leg's first half step would go out by the sixth frame.
        for (int frame = 0; frame < 8; ++frame) {
            deliverFrame(*camera);
        }
        if (c.pulses) {
            // Half steps of the clean-up leg, north.
            EXPECT_TRUE(calibration()->isCalibrating());
            EXPECT_FALSE(camera->pulses.empty());
            for (const auto& pulse : camera->pulses) {
                EXPECT_EQ(pulse, std::pair(0.0, 0.25));
            }
            continue;
        }
        EXPECT_TRUE(camera->pulses.empty());
        EXPECT_FALSE(calibration()->isCalibrating());
        EXPECT_EQ(statusLine(), "Calibration step must be a number of seconds from 0.02 to 2.5");
        EXPECT_EQ(calibrationPanel.step.text(), "0.4");
        EXPECT_EQ(environment.settings().doubleForKey("calibrationStep", 0), 0.4);
    }

    // A step that turns bad while calibrating (the field is set by a program)
    // ends the calibration at the next frame, without a pulse.
    ASSERT_TRUE(calibration()->isCalibrating());
    camera->pulses.clear();
    calibrationPanel.step.setText("-1");
    deliverFrame(*camera);
    deliverFrame(*camera);
    EXPECT_TRUE(camera->pulses.empty());
    EXPECT_FALSE(calibration()->isCalibrating());
    EXPECT_EQ(statusLine(), "Calibration step must be a number of seconds from 0.02 to 2.5");
    EXPECT_EQ(calibrationPanel.step.text(), "0.4");
}
