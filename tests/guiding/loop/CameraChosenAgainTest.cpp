// The same camera chosen again: the connection that ended may report its
// disconnection after the new connection has reported that it is connected. That
// disconnection is the ended connection's: the camera, connected anew, stays
// connected, its guide port stays listed and stays the guide output.
#include <memory>
#include <string>

#include "tests/guiding/loop/DeviceCameraLoopFixture.h"
#include "tests/guiding/loop/LoopFixture.h"

using CameraChosenAgainTest = LoopTest;

// The disconnection arrives only after the new connection's connected report and
// the user's choice of the port.
TEST_F(CameraChosenAgainTest, ALateDisconnectionOfTheEndedConnectionLeavesTheGuideOutput) {
    FakeCameraOptions options;
    options.name = "Guide Camera";
    options.guidePort = true;
    options.reportsDisconnection = false;
    const auto camera = startWith(options);
    selectGuider(camera);
    settle();
    ASSERT_EQ(guideOutputState(), GuideOutputState::chosen(camera));
    const auto ended = camera->currentDelegate();
    ASSERT_NE(ended, nullptr);

    chooseAgain(camera);
    ASSERT_NE(camera->currentDelegate(), ended) << "no new connection";
    log.clear();
    ended->cameraNotificationConnected(camera, false);
    settle();

    EXPECT_EQ(controller->device(), camera);
    EXPECT_EQ(guideOutputState(), GuideOutputState::chosen(camera));
    EXPECT_FALSE(saysGuideOutputReset());
    EXPECT_FALSE(log.contains("Guide Camera disconnected"))
        << "the camera connected anew was said to be disconnected";
}

// The disconnection arrives before the camera chosen again has reported its new
// connection: until then the camera is not connected anew, and the disconnection
// is that of a camera no longer connected. Its guide output is withdrawn and it is
// said to be disconnected; the new connection offers the port again.
TEST_F(CameraChosenAgainTest, AnEarlyDisconnectionOfTheEndedConnectionWithdrawsTheGuideOutput) {
    FakeCameraOptions options;
    options.name = "Guide Camera";
    options.guidePort = true;
    options.reportsConnection = false;
    options.reportsDisconnection = false;
    const auto camera = startWith(options);
    camera->reportConnection();
    settle();
    selectGuider(camera);
    settle();
    ASSERT_EQ(guideOutputState(), GuideOutputState::chosen(camera));
    const auto ended = camera->currentDelegate();
    ASSERT_NE(ended, nullptr);

    select(cameraPopup.currentIndex());
    settle();
    ASSERT_EQ(controller->device(), camera);
    ASSERT_NE(camera->currentDelegate(), ended) << "no new connection";
    log.clear();
    ended->cameraNotificationConnected(camera, false);
    settle();
    EXPECT_EQ(controller->device(), camera);
    EXPECT_EQ(guideOutputState(), GuideOutputState{}) << "the guide output was not withdrawn";
    EXPECT_TRUE(log.contains("Guide Camera disconnected"));

    camera->reportConnection();
    settle();
    EXPECT_EQ(guideOutputState(), (GuideOutputState{true, {camera}, nullptr, false}))
        << "the new connection did not offer the port again";
}

// The same with the cameras themselves, which report their disconnection before
// the new connection's: the port goes with the ended connection, comes back with
// the new one and is chosen again; then the ended connection's disconnection
// comes once more, late.
class ChosenAgainCameraTest : public DeviceCameraLoopTest,
                              public testing::WithParamInterface<std::string> {};

TEST_P(ChosenAgainCameraTest, TheEndedConnectionsDisconnectionLeavesTheGuideOutputChosenAgain) {
    ASSERT_NO_FATAL_FAILURE(startCamera(GetParam()));
    const auto camera = controller->device();
    selectGuider(camera);
    settle();
    ASSERT_EQ(guideOutputState(), GuideOutputState::chosen(camera));
    const auto ended = camera->delegate();
    ASSERT_NE(ended, nullptr);

    chooseAgain(camera);
    log.clear();
    ended->cameraNotificationConnected(camera, false);
    settle();

    EXPECT_EQ(controller->device(), camera);
    EXPECT_EQ(guideOutputState(), GuideOutputState::chosen(camera));
    EXPECT_FALSE(saysGuideOutputReset());
}

INSTANTIATE_TEST_SUITE_P(Cameras, ChosenAgainCameraTest, testing::ValuesIn(deviceCameraKinds()),
                         deviceCameraTestName);
