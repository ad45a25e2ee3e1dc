#pragma once

#include <memory>
#include <string>
#include <utility>

#include "support/Dispatch.h"
#include "tests/guiding/CameraControllerFixture.h"
#include "tests/guiding/GuideFrames.h"
#include "tests/guiding/loop/GuideOutputState.h"
#include "tests/testsupport/RunQueues.h"

// The camera controller with one fake camera selected and connected, ready for
// the capture loop.
class LoopTest : public CameraControllerTest {
  protected:
    std::shared_ptr<FakeCamera> startWith(FakeCameraOptions options = {}) {
        auto camera = std::make_shared<FakeCamera>(std::move(options));
        start({camera});
        select(1);
        durationCombo.setEditText("0.5");
        return camera;
    }

    // Runs the main queue and the background queue until neither has work due
    // now: the loop then waits for the camera, or has stopped. Blocks posted for
    // later (a deadline, a delayed report) stay pending: the test clock does not
    // move here.
    void settle() { EXPECT_TRUE(settleQueues(environment.loop())); }

    // Ends the exposure in flight with a frame and lets the loop go round.
    void deliverFrame(FakeCamera& camera) {
        camera.deliver(starFrame(64, 48, {{32, 24}}));
        settle();
    }

    std::string statusLine() const { return statusText.text().toStdString(); }

    GuideOutputState guideOutputState() const {
        return {controller->cameraConnected(), guider->devices(), guider->device(),
                guider->guiderConnected()};
    }
    // Chooses the selected camera again, and then its guide port.
    void chooseAgain(const std::shared_ptr<PXCamera>& camera) {
        select(cameraPopup.currentIndex());
        settle();
        ASSERT_EQ(controller->device(), camera);
        ASSERT_TRUE(controller->cameraConnected());
        selectGuider(camera);
        settle();
        ASSERT_EQ(guideOutputState(), GuideOutputState::chosen(camera));
    }
    bool saysGuideOutputReset() const { return log.contains("Guide output reset to"); }
};
