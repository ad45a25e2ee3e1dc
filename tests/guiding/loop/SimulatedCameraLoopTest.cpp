// The capture loop end to end with the simulated camera: its exposures run on the
// background queue and its guide port reports the end of each pulse from there.
#include <functional>

#include "simulators/SICameraDriver.h"
#include "tests/guiding/loop/LoopFixture.h"
#include "tests/testsupport/RunQueues.h"

class SimulatedCameraLoopTest : public LoopTest {
  protected:
    void SetUp() override {
        start([this](const std::shared_ptr<PXDriverDelegate>& delegate) {
            simulator = PXDriver::create<SICameraDriver>(delegate);
            return VPDriverRegistry::Drivers{simulator};
        });
        ASSERT_TRUE(simulator && simulator->camera()) << "the simulator's base frame is missing";
        select(1);
        ASSERT_TRUE(controller->cameraConnected());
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

    std::shared_ptr<SICameraDriver> simulator;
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

    // A pulse with nothing else running: its end alone starts the loop.
    guider->guide(0.25, -0.25);
    ASSERT_TRUE(runUntil([this] { return graphs->painted >= 3; }));
    EXPECT_TRUE(controller->capturing());
    EXPECT_EQ(guider->raValues().front(), 0.25);
    EXPECT_EQ(guider->decValues().front(), -0.25);

    stopTheLoop();
}
