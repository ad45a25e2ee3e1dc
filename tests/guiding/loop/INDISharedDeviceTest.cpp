// An INDI device that is both the camera and a guide output (a CCD driver with
// a guider interface, as the CCD simulator): its camera and its INDI guide
// output share the device's one connection. A script on a loopback socket
// plays the server, against the real INDI client, the INDI drivers and both
// controllers.
#include <memory>
#include <string>

#include "DriverAPI/CameraAPI.h"
#include "DriverAPI/TelescopeAPI.h"
#include "tests/guiding/loop/INDICameraScript.h"

namespace {

// CCD, guider and filter wheel, as the CCD simulator says.
constexpr int kCameraGuiderAndFilter = 22;

inline std::string confirmDisconnection(const std::string& name) {
    return "<setSwitchVector device='" + name +
           "' name='CONNECTION' state='Idle'><oneSwitch name='CONNECT'>Off</oneSwitch>"
           "<oneSwitch name='DISCONNECT'>On</oneSwitch></setSwitchVector>\n";
}

class INDISharedDeviceTest : public INDICameraScriptTest {
  protected:
    // The device's camera selected, and its INDI guide output chosen, both
    // connected as the server confirms.
    void connectBoth() {
        if (!connected_) {
            connect();
            play(defineCamera(camera_, kCameraGuiderAndFilter));
            run();
            connected_ = true;
        }
        ASSERT_EQ(cameraPopup.count(), 2);
        select(1);
        play(confirmConnection(camera_));
        environment.loop().runFor(std::chrono::seconds(1));
        settle();
        ASSERT_TRUE(controller->cameraConnected());
        mount_ = mounts_->deviceFor(controller->device()->name());
        ASSERT_TRUE(mount_);
        selectGuider(mount_);
        settle();
        awaitSent();
        play(confirmConnection(camera_));
        environment.loop().runFor(std::chrono::seconds(1));
        settle();
        ASSERT_EQ(guider->device(), mount_);
        ASSERT_TRUE(guider->guiderConnected());
        ASSERT_TRUE(controller->cameraConnected());
    }
    void chooseNoGuideOutput() {
        guiderPanel.popup.setCurrentIndex(0);
        guider->guiderSelected();
        settle();
    }
    // How often the client has asked the server to disconnect the device.
    size_t disconnectsSent() {
        awaitSent();
        return sentCount("<oneSwitch name='DISCONNECT'>On</oneSwitch>");
    }

    std::shared_ptr<PXTelescope> mount_;
    bool connected_ = false;
};

}  // namespace

TEST_F(INDISharedDeviceTest, LettingGoOfOneUseLeavesTheDeviceConnectedForTheOther) {
    // The guide output chosen away: the camera goes on.
    connectBoth();
    const size_t before = disconnectsSent();
    chooseNoGuideOutput();
    EXPECT_EQ(disconnectsSent(), before);
    EXPECT_TRUE(controller->cameraConnected());
    // The camera chosen away: the guide output goes on, and the device is
    // disconnected once that is let go too.
    select(0);
    settle();
    EXPECT_EQ(disconnectsSent(), before + 1);
    play(confirmDisconnection(camera_));
    settle();
    connectBoth();
    select(0);
    settle();
    EXPECT_EQ(disconnectsSent(), before + 1);
    EXPECT_EQ(guider->device(), mount_);
    EXPECT_TRUE(guider->guiderConnected());
    chooseNoGuideOutput();
    EXPECT_EQ(disconnectsSent(), before + 2);
}

TEST_F(INDISharedDeviceTest, ADisconnectionTheServerConfirmsEndsBothUses) {
    connectBoth();
    // Another client, or the driver, disconnects the device.
    play(confirmDisconnection(camera_));
    settle();
    EXPECT_FALSE(controller->cameraConnected());
    EXPECT_EQ(controller->device(), nullptr);
    EXPECT_EQ(guider->device(), nullptr);
    EXPECT_FALSE(guider->guiderConnected());
    // The camera chosen again has the device connected, and disconnected when
    // it is let go.
    const size_t before = disconnectsSent();
    select(1);
    play(confirmConnection(camera_));
    environment.loop().runFor(std::chrono::seconds(1));
    settle();
    ASSERT_TRUE(controller->cameraConnected());
    select(0);
    settle();
    EXPECT_EQ(disconnectsSent(), before + 1);
}
