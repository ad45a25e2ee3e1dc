// Who may start an exposure: only the actions begin the loop, the camera has one
// exposure in flight at a time whoever asks for the next one, and a frame without
// a target while calibrating or guiding pulses nothing and the loop goes on.
#include <QPointF>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "image/FITSStar.h"
#include "tests/guiding/FakeMounts.h"
#include "tests/guiding/loop/LoopFixture.h"
#include "tests/testsupport/TestThread.h"

class LoopStartTest : public LoopTest {
  protected:
    // Starts asked for on a thread of their own, as a remote device's reports come;
    // then the main queue runs what they posted.
    void startFromOutside(int starts) {
        TestThread outside([this, starts] {
            for (int start = 0; start < starts; ++start) {
                controller->startExposure();
            }
        });
        outside.join("the starts from outside did not return");
        settle();
    }

    long ignoredStartsLogged() const {
        const std::vector<std::string> lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Exposure start ignored") != std::string::npos;
        });
    }
};

TEST_F(LoopStartTest, AStartFromOutsideNeverOverlapsExposuresNorBeginsTheLoop) {
    const auto camera = startWith();
    // Idle: only an action begins the loop.
    startFromOutside(1);
    EXPECT_TRUE(camera->exposures.empty());
    EXPECT_FALSE(controller->capturing());
    EXPECT_EQ(ignoredStartsLogged(), 1);

    controller->previewAction();
    settle();
    startFromOutside(3);
    EXPECT_EQ(camera->exposures.size(), 1u);
    // The frame in flight carries the loop on, one exposure after another.
    deliverFrame(*camera);
    startFromOutside(2);
    deliverFrame(*camera);
    EXPECT_EQ(camera->exposures.size(), 3u);
    EXPECT_EQ(camera->exposuresInFlight(), 1);
    EXPECT_EQ(camera->mostExposuresInFlight(), 1);
    EXPECT_TRUE(controller->capturing());
    // Once more for this run of the loop, however many were ignored.
    EXPECT_EQ(ignoredStartsLogged(), 2);
}

// Starts from another thread while the loop runs on the main queue, as a remote
// device's reports come at any moment: however they interleave, the camera never
// has two exposures in flight. Under ThreadSanitizer this also checks that a start
// touches the loop's state only through the main queue.
TEST_F(LoopStartTest, StartsFromAnotherThreadWhileFramesArriveNeverOverlapExposures) {
    const auto camera = startWith();
    controller->previewAction();
    settle();
    std::atomic<bool> done = false;
    TestThread outside([this, &done] {
        for (int start = 0; start < 200; ++start) {
            controller->startExposure();
        }
        done = true;
    });
    // Frames go on arriving until the other thread has made all its starts.
    const auto giveUp = std::chrono::steady_clock::now() + kEventuallyLimit;
    while (!done && !HasFatalFailure() && std::chrono::steady_clock::now() < giveUp) {
        deliverFrame(*camera);
    }
    outside.join("the starts from another thread did not return");
    settle();
    EXPECT_TRUE(controller->capturing());
    EXPECT_EQ(camera->exposuresInFlight(), 1);
    EXPECT_EQ(camera->mostExposuresInFlight(), 1);
}

// The USB cameras end an exposure whose start they refused, or whose start or read
// failed, with the error alone: the next action must start a new exposure instead
// of waiting for a frame that never comes.
TEST_F(LoopStartTest, AnActionAfterAnExposureThatFailedWithoutAFrameStartsAnother) {
    const auto camera = startWith();
    durationCombo.setEditText("1");
    controller->previewAction();
    settle();
    camera->failWithoutFrame("Failed to start exposure, use exposure time < 0.55s");
    settle();
    ASSERT_FALSE(controller->capturing());

    durationCombo.setEditText("0.5");
    controller->previewAction();
    settle();
    EXPECT_TRUE(controller->capturing());
    ASSERT_EQ(camera->exposures, (std::vector<double>{1, 0.5}));
    EXPECT_EQ(camera->exposuresInFlight(), 1);
    deliverFrame(*camera);
    EXPECT_EQ(camera->exposures.size(), 3u);
    EXPECT_EQ(camera->mostExposuresInFlight(), 1);
}

// A camera whose abort failed says so while its exposure goes on: the loop ends,
// and the next action waits for that exposure's end instead of starting a
// second one beside it.
TEST_F(LoopStartTest, AnActionAfterAnErrorThatLeftTheExposureRunningStartsNoSecond) {
    const auto camera = startWith();
    controller->previewAction();
    settle();
    camera->failLeavingExposure("Failed to abort exposure");
    settle();
    ASSERT_FALSE(controller->capturing());

    controller->previewAction();
    settle();
    EXPECT_TRUE(controller->capturing());
    EXPECT_EQ(camera->exposures.size(), 1u);
    // That exposure's frame carries the loop on, one exposure at a time.
    deliverFrame(*camera);
    deliverFrame(*camera);
    EXPECT_EQ(camera->exposures.size(), 3u);
    EXPECT_EQ(camera->exposuresInFlight(), 1);
    EXPECT_EQ(camera->mostExposuresInFlight(), 1);
}

// A frame in which the star is lost, or the solar disc rejected, while the loop
// calibrates or guides through a mount.
class LostTargetTest : public LoopTest {
  protected:
    void SetUp() override {
        camera = startWith();
        mountDriver = PXDriver::create<FakeMountDriver>(guider, mount);
        settle();
        selectGuider(mount);
        settle();
        ASSERT_TRUE(guider->guiderConnected());
        calibrate();
    }

    // A valid calibration, as a calibration that ran would leave it.
    void calibrate() {
        calibrationPanel.raSpeed.setText("1");
        calibrationPanel.decSpeed.setText("1");
        calibration()->updated();
    }

    // The loop runs in the mode given on frames whose target is found, until it
    // pulses the mount; the next frame has none. Nothing is pulsed for it, and
    // the next exposure follows.
    void expectNoPulseForAFrameWithoutTarget(void (VPCameraController::*mode)(),
                                             const std::vector<std::shared_ptr<FITSImage>>& found,
                                             const std::shared_ptr<FITSImage>& none) {
        (controller.get()->*mode)();
        settle();
        for (const auto& frame : found) {
            camera->deliver(frame);
            settle();
        }
        ASSERT_FALSE(mount->pulses.empty());
        const auto pulses = mount->pulses.size();
        const auto exposures = camera->exposures.size();
        const auto handed = guider->raValues().size();
        camera->deliver(none);
        settle();
        EXPECT_EQ(mount->pulses.size(), pulses);
        EXPECT_EQ(guider->raValues().size(), handed + 1);
        EXPECT_EQ(guider->raValues().back(), 0);
        EXPECT_EQ(guider->decValues().back(), 0);
        EXPECT_EQ(camera->exposures.size(), exposures + 1);
        EXPECT_EQ(camera->exposuresInFlight(), 1);
        EXPECT_TRUE(controller->capturing());
    }

    std::shared_ptr<FakeCamera> camera;
    std::shared_ptr<FakeMount> mount = std::make_shared<FakeMount>(FakeMount::Options{});
    std::shared_ptr<FakeMountDriver> mountDriver;
};

TEST_F(LostTargetTest, ALostStarWhileCalibratingOrGuidingSendsNoPulse) {
    const auto star = starFrame(64, 48, {{32, 24}});
    const auto moved = starFrame(64, 48, {{34, 24}});
    const auto empty = starFrame(64, 48, {});
    struct Case {
        const char* what;
        void (VPCameraController::*mode)();
        // A calibration pulses after its reset and the frames it lets settle; a
        // guiding step once the star has left the lock position.
        std::vector<std::shared_ptr<FITSImage>> found;
    };
    const Case cases[] = {
        {"calibrating", &VPCameraController::calibrateAction, {star, star, star, star, star, star}},
        {"guiding", &VPCameraController::guideAction, {star, moved}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool calibrating = c.mode == &VPCameraController::calibrateAction;
        calibrate();
        mount->pulses.clear();
        image.controller->setMarker(FITSStar{32, 24});
        expectNoPulseForAFrameWithoutTarget(c.mode, c.found, empty);
        EXPECT_EQ(calibration()->isCalibrating(), calibrating);
        EXPECT_EQ(calibration()->isGuiding(), !calibrating);
        // The star found again goes on in the same mode.
        camera->deliver(c.found.back());
        settle();
        EXPECT_EQ(calibration()->isCalibrating(), calibrating);
        EXPECT_EQ(camera->exposuresInFlight(), 1);
        controller->abort();
        settle();
    }
}

TEST_F(LostTargetTest, ARejectedDiscWhileGuidingSendsNoPulse) {
    environment.settings().setBool("solarGuidingMode", true);
    calibrationPanel.discDiameter.setText("100");
    // Only the rejection, not the maximum error, keeps the far disc from a pulse.
    environment.settings().setDouble("calibrationRAMaxError", 500);
    // The first disc takes the lock position and one a little off it is guided
    // back; one that moved beyond its diameter is rejected.
    expectNoPulseForAFrameWithoutTarget(
        &VPCameraController::guideAction,
        {discFrame(400, 300, 200, 150, 100), discFrame(400, 300, 210, 150, 100)},
        discFrame(400, 300, 320, 150, 100));
    EXPECT_FALSE(image.controller->marker());
    EXPECT_TRUE(calibration()->isGuiding());
}
