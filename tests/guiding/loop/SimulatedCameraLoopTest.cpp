// The capture loop end to end with the simulated camera: its exposures run on the
// background queue and its guide port reports the end of each pulse from there.
#include <QPointF>
#include <chrono>
#include <cmath>
#include <functional>

#include "simulators/SICamera.h"
#include "simulators/SICameraDriver.h"
#include "tests/guiding/loop/SimulatorLoopFixture.h"
#include "tests/testsupport/RunQueues.h"

class SimulatedCameraLoopTest : public SimulatorLoopTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startSimulator());
        // Exposures of no time, so that the manual clock never holds one up.
        durationCombo.setEditText("0");
    }

    // Runs the main queue and the background queue until the condition holds; the
    // loop goes on by itself, so this stops at the condition, not when idle.
    bool runUntil(const std::function<bool()>& condition) {
        return runQueuesUntil(environment.loop(), condition);
    }

    void stopTheLoop() {
        controller->abort();
        ASSERT_TRUE(runUntil([this] { return !controller->capturing(); }));
        settle();
    }

    // Runs the loop until one more frame has been through its step.
    void nextFrame() {
        const int painted = graphs->painted;
        ASSERT_TRUE(runUntil([&] { return graphs->painted > painted; }));
    }

    // How far the guide star is from the lock position, in pixels.
    double starOffset() const {
        const auto& marker = image.controller->marker();
        if (!marker) {
            return INFINITY;
        }
        return std::hypot(marker->x - image.controller->xOrigin(),
                          marker->y - image.controller->yOrigin());
    }

    double fieldNumber(const QLineEdit& field) const { return field.text().toDouble(); }
};

TEST_F(SimulatedCameraLoopTest, PreviewShowsOneFrameAfterAnother) {
    controller->previewAction();
    ASSERT_TRUE(runUntil([this] { return graphs->painted >= 10; }));
    EXPECT_TRUE(controller->capturing());
    const auto shown = image.controller->current();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->width(), controller->device()->resolution().width);
    // Every frame took the manual-guide step, which sent no pulse.
    EXPECT_GE(guider->raValues().size(), 10u);

    stopTheLoop();
    EXPECT_FALSE(abortButton.isEnabled());
    EXPECT_EQ(statusImage.status(), PXStatusLight::Available);
}

TEST_F(SimulatedCameraLoopTest, TheEndOfAPulseThroughTheGuidePortStartsTheNextExposure) {
    selectGuider(controller->device());
    ASSERT_TRUE(guider->guiderConnected());

    // Preview with the up button held: every frame pulses the port, and only the
    // end of that pulse can start the next exposure.
    guiderPanel.panel.show();
    guiderPanel.pulse.setDoubleValue(0.25);
    guider->slewUp(true);
    controller->previewAction();
    ASSERT_TRUE(runUntil([this] { return graphs->painted >= 3; }));
    EXPECT_TRUE(controller->capturing());
    EXPECT_EQ(guider->raValues().front(), 0);
    EXPECT_EQ(guider->decValues().front(), 0.25);

    stopTheLoop();
}

TEST_F(SimulatedCameraLoopTest, CalibratesGuidesAgainstPushesAndDithers) {
    const auto camera = std::dynamic_pointer_cast<SICamera>(controller->device());
    ASSERT_NE(camera, nullptr);
    // Binned 2 x 2, a subframe around the brightest star, which sits in the middle
    // of the sensor, and pulses through the camera's own guide port. The simulator
    // moves its binned frames as many pixels as its unbinned ones.
    constexpr int kSide = 128;  // binned pixels
    const PXResolution sensor = camera->resolution();
    camera->setBinning({2, 2});
    camera->setFrame(
        {(sensor.width - 2 * kSide) / 2, (sensor.height - 2 * kSide) / 2, 2 * kSide, 2 * kSide});
    selectGuider(camera);
    ASSERT_TRUE(guider->guiderConnected());

    // Preview, then pick the star.
    controller->previewAction();
    nextFrame();
    nextFrame();
    const double zoom = image.controller->zoomDivisor();
    image.controller->selected(QPointF(kSide / 2.0 / zoom, kSide / 2.0 / zoom));
    ASSERT_TRUE(image.controller->marker());

    // Calibrate with steps of a second: a pixel a step at the simulator's speeds.
    calibrationPanel.step.setText("1");
    controller->calibrateAction();
    ASSERT_TRUE(runUntil([this] { return !calibration()->modes().isCalibrating; }));
    EXPECT_TRUE(log.contains("Calibration done"));
    EXPECT_TRUE(calibration()->modes().isGuiding);
    // The simulator turns its offsets in memory rows, which count downwards, while
    // image positions count upwards: the calibration sees its sky mirrored, the
    // RA axis at 180 degrees less the rotation and the Dec speed reversed.
    const double rotation = camera->rotation() * 180 / M_PI;
    EXPECT_NEAR(fieldNumber(calibrationPanel.angle), 180 - rotation, 0.1 * rotation);
    EXPECT_NEAR(fieldNumber(calibrationPanel.raSpeed), camera->raSpeed(), 0.1);
    EXPECT_NEAR(fieldNumber(calibrationPanel.decSpeed), -camera->decSpeed(), 0.1);

    // Guiding: the first frame takes the lock position at the star.
    nextFrame();
    nextFrame();
    // Pushes the guider did not send, through the guide port while the loop is
    // suspended: the star comes back within five frames.
    struct Push {
        double ra, dec;
    };
    for (const Push push : {Push{2, 0}, Push{0, -1.5}, Push{-1.2, 1.2}}) {
        SCOPED_TRACE(push.ra);
        controller->suspend("Pushed");
        ASSERT_TRUE(runUntil([this] { return statusLine() == "Pushed"; }));
        settle();
        camera->guide(push.ra, push.dec);
        settle();
        controller->resume();
        nextFrame();
        EXPECT_GT(starOffset(), 1.0);
        double closest = starOffset();
        for (int frame = 1; frame < 5; ++frame) {
            nextFrame();
            closest = std::min(closest, starOffset());
        }
        EXPECT_LT(closest, 0.5);
        for (int frame = 0; frame < 3; ++frame) {
            nextFrame();
        }
    }

    // Undisturbed, the star stays on the lock position.
    double squares = 0;
    constexpr int kFrames = 30;
    for (int frame = 0; frame < kFrames; ++frame) {
        nextFrame();
        squares += starOffset() * starOffset();
    }
    EXPECT_LT(std::sqrt(squares / kFrames), 0.3);

    // A dither moves the lock by less than its amplitude on each axis, the guider
    // brings the star there, and it ends after ten seconds of the test clock.
    const ImagePoint before{image.controller->xOrigin(), image.controller->yOrigin()};
    controller->ditherAction();
    EXPECT_TRUE(calibration()->modes().isDithering);
    EXPECT_LT(std::abs(image.controller->xOrigin() - before.x), 1.5);
    EXPECT_LT(std::abs(image.controller->yOrigin() - before.y), 1.5);
    EXPECT_NE(image.controller->xOrigin(), before.x);
    for (int frame = 0; frame < 6; ++frame) {
        nextFrame();
    }
    EXPECT_LT(starOffset(), 0.5);
    EXPECT_TRUE(calibration()->modes().isDithering);
    environment.clock().advance(std::chrono::seconds(10));
    ASSERT_TRUE(runUntil([this] { return !calibration()->modes().isDithering; }));
    EXPECT_TRUE(log.contains("Dithering finished"));
    EXPECT_TRUE(calibration()->modes().isGuiding);

    stopTheLoop();
}
