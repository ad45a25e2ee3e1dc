// One INDI device used as a camera and as a guide output at once (a CCD driver
// with a guider interface): the camera and the mount made of it share the
// device's one connection on the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "indi/devices/INDICamera.h"
#include "indi/devices/INDITelescope.h"
#include "tests/indi/devices/FakeINDIDevice.h"
#include "tests/indi/devices/RecordingCameraEvents.h"
#include "tests/testsupport/RecordingMountDelegate.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

class INDIConnectionHoldTest : public ::testing::Test {
  protected:
    // The server's word on the device's connection, which both drivers forward.
    void server(const std::string& item, INDIState state) {
        const auto update = fake_.onOff("CONNECTION." + item, true, state);
        camera_->updated(update);
        mount_->updated(update);
    }
    void connectCamera() {
        cameraEvents_ = std::make_shared<RecordingCameraEvents>();
        camera_->connect(cameraEvents_);
    }
    void connectMount() {
        mountEvents_ = std::make_shared<RecordingMountDelegate>();
        mount_->connect(mountEvents_);
    }
    // Both connected, as the server confirms.
    void connectBoth() {
        connectCamera();
        connectMount();
        server("CONNECT", INDIState::OK);
        runFor(1s);
        ASSERT_EQ(cameraEvents_->take(), Lines{"connected 1"});
        ASSERT_EQ(mountEvents_->connected(), std::vector<bool>{true});
    }
    // How often the device was asked to disconnect since the last call.
    long disconnectsSent() {
        const Lines sent = fake_.sent();
        return std::count(sent.begin(), sent.end(), "CONNECTION DISCONNECT=On");
    }
    void runFor(std::chrono::milliseconds time) { environment_.loop().runFor(time); }

    TestEnvironment environment_;
    FakeINDIDevice fake_{"CCD Simulator"};
    std::shared_ptr<INDICamera> camera_ = std::make_shared<INDICamera>(fake_.device());
    std::shared_ptr<INDITelescope> mount_ = std::make_shared<INDITelescope>(fake_.device());
    std::shared_ptr<RecordingCameraEvents> cameraEvents_;
    std::shared_ptr<RecordingMountDelegate> mountEvents_;
};

TEST_F(INDIConnectionHoldTest, OnlyTheLastUserToLetGoDisconnectsTheDevice) {
    const auto again = [&](const std::shared_ptr<PXDevice>& user) {
        if (user == camera_) {
            connectCamera();
        } else {
            connectMount();
        }
    };
    const auto letGo = [&](const std::shared_ptr<PXDevice>& user) {
        if (user == camera_) {
            camera_->disconnect();
        } else {
            mount_->disconnect();
        }
    };
    const struct {
        const char* what;
        std::shared_ptr<PXDevice> first;
        std::shared_ptr<PXDevice> last;
        Lines cameraTold;
    } orders[] = {
        {"guide output let go first", mount_, camera_, {}},
        // The camera's own report of its disconnect.
        {"camera let go first", camera_, mount_, {"connected 0"}},
    };
    for (const auto& [what, first, last, cameraTold] : orders) {
        SCOPED_TRACE(what);
        connectBoth();
        fake_.sent();
        letGo(first);
        EXPECT_EQ(disconnectsSent(), 0);
        runFor(1s);
        // The other stays connected: nothing tells it otherwise.
        EXPECT_EQ(cameraEvents_->take(), cameraTold);
        EXPECT_EQ(mountEvents_->connected(), std::vector<bool>{true});
        // Connected again, twice, while the other holds the device, and let
        // go of twice: a user counts once.
        again(first);
        again(first);
        letGo(first);
        letGo(first);
        EXPECT_EQ(disconnectsSent(), 0);
        letGo(last);
        EXPECT_EQ(disconnectsSent(), 1);
        server("DISCONNECT", INDIState::IDLE);
        runFor(1s);
    }
}

TEST_F(INDIConnectionHoldTest, AnEndTheServerConfirmsIsToldToEveryUser) {
    // Drivers confirm the end of a connection in state Idle; Ok says it too.
    const struct {
        INDIState state;
        bool told;
    } cases[] = {
        {INDIState::IDLE, true},
        {INDIState::OK, true},
        {INDIState::BUSY, false},
        {INDIState::ALERT, false},
    };
    for (const auto& [state, told] : cases) {
        SCOPED_TRACE(static_cast<int>(state));
        connectBoth();
        server("DISCONNECT", state);
        runFor(1s);
        EXPECT_EQ(cameraEvents_->take(), told ? Lines{"connected 0"} : Lines{});
        EXPECT_EQ(mountEvents_->connected(),
                  told ? (std::vector<bool>{true, false}) : std::vector<bool>{true});
        if (!told) {
            camera_->disconnect();
            mount_->disconnect();
            server("DISCONNECT", INDIState::IDLE);
            runFor(1s);
            fake_.sent();
            continue;
        }
        // The camera's user lets go of it; the guide output's, told of the
        // end, is not asked to disconnect. The device, connected anew for the
        // camera alone, is disconnected when the camera is let go.
        camera_->disconnect();
        connectCamera();
        server("CONNECT", INDIState::OK);
        runFor(1s);
        EXPECT_EQ(cameraEvents_->take(), Lines{"connected 1"});
        fake_.sent();
        camera_->disconnect();
        EXPECT_EQ(disconnectsSent(), 1);
        server("DISCONNECT", INDIState::IDLE);
        runFor(1s);
    }
}

TEST_F(INDIConnectionHoldTest, TheAnswerToAnEarlierDisconnectDoesNotEndTheNewConnection) {
    // A user let go of and connected again at once: the server answers the
    // disconnect before the connect.
    for (const INDIState state : {INDIState::IDLE, INDIState::OK}) {
        SCOPED_TRACE(static_cast<int>(state));
        connectCamera();
        server("CONNECT", INDIState::OK);
        runFor(1s);
        ASSERT_EQ(cameraEvents_->take(), Lines{"connected 1"});
        camera_->disconnect();
        connectCamera();
        server("DISCONNECT", state);
        runFor(1s);
        server("CONNECT", INDIState::OK);
        runFor(1s);
        EXPECT_EQ(cameraEvents_->take(), Lines{"connected 1"});
        camera_->disconnect();
        runFor(1s);
    }
}

}  // namespace
