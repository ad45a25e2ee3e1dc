// What the end of the loop leaves behind: the mode and a dark collection end
// with it, so the controls show nothing that no longer runs, and a new run
// does not show the errors that still waited from the run that ended.
#include <functional>
#include <string>

#include "tests/guiding/loop/LoopFixture.h"

class LoopEndTest : public LoopTest {};

TEST_F(LoopEndTest, TheModeAndADarkCollectionEndWithTheLoop) {
    struct Mode {
        const char* name;
        std::function<void()> choose;
    };
    struct End {
        const char* name;
        std::function<void(FakeCamera&)> end;
    };
    const Mode modes[] = {
        {"calibrating", [this] { calibration()->modes().startCalibration(); }},
        {"guiding", [this] { calibration()->modes().startGuiding(); }},
        {"dithering",
         [this] {
             calibration()->modes().startGuiding();
             calibration()->modes().isDithering = true;
         }},
        {"collecting darks", [this] { controller->makeDarks(); }},
    };
    const End ends[] = {
        {"a frame that could not be read",
         [](FakeCamera& camera) { camera.failWithoutFrame("Failed to read pixels"); }},
        {"an error that leaves the exposure out",
         [](FakeCamera& camera) {
             camera.failLeavingExposure("Failed to abort exposure");
             camera.deliver(nullptr);
         }},
        {"an exposure that ended without a frame",
         [](FakeCamera& camera) { camera.deliver(nullptr); }},
    };
    const auto camera = startWith();
    for (const Mode& mode : modes) {
        for (const End& end : ends) {
            SCOPED_TRACE(std::string(mode.name) + ", then " + end.name);
            controller->previewAction();
            settle();
            mode.choose();
            controller->updateControls();
            settle();
            ASSERT_TRUE(controller->capturing());
            ASSERT_EQ(camera->exposuresInFlight(), 1);

            end.end(*camera);
            settle();

            EXPECT_FALSE(controller->capturing());
            EXPECT_EQ(calibration()->modes(), VPGuidingModes{});
            EXPECT_EQ(controller->darkCount(), 0);
            // The controls of a loop that does not run.
            EXPECT_TRUE(durationCombo.isEnabled());
            EXPECT_TRUE(binningPopup.isEnabled());
            EXPECT_TRUE(makeDarksMenu.isEnabled());
            EXPECT_FALSE(ditherMenu.isEnabled());
            EXPECT_TRUE(guider->outputChoiceEnabled());
            EXPECT_TRUE(calibrationPanel.step.isEnabled());
            EXPECT_FALSE(abortButton.isEnabled());
            EXPECT_EQ(guideButton.selectedSegment(), -1);
        }
    }
}

// An error that still waits behind the text shown when the user starts the
// loop again belongs to the run that ended: the log has it, the line does not
// show it over the new run. An error of the new run is shown.
TEST_F(LoopEndTest, ANewRunDropsTheErrorsWaitingFromTheRunThatEnded) {
    const auto camera = startWith();
    const std::string old = "Frame from Fake Camera could not be read: timed out";
    controller->previewAction();
    settle();
    camera->failWithoutFrame(old);
    settle();
    ASSERT_FALSE(controller->capturing());
    // "Preview..." is still held: the error waits.
    ASSERT_EQ(statusLine(), "Preview...");

    controller->calibrateAction();
    settle();
    ASSERT_TRUE(controller->capturing());
    passStatusReading();
    EXPECT_NE(statusLine(), old);
    EXPECT_TRUE(log.contains(old));

    const std::string now = "Frame from Fake Camera could not be read: only 100 bytes arrived";
    camera->failWithoutFrame(now);
    settle();
    passStatusReading();
    EXPECT_EQ(statusLine(), now);
}
