// The INDI devices in the main window: the composition root registers the INDI
// camera and mount drivers and the sibling application's guide client with the
// INDI controller, and what they announce reaches the pop-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPINDIController.h"
#include "app/VPMainInterface.h"
#include "app/VPMountDrivers.h"
#include "indi/devices/INDICameraDriver.h"
#include "indi/devices/INDITelescope.h"
#include "indi/devices/INDITelescopeDriver.h"
#include "indi/devices/VMClient.h"
#include "indi/remote/VPServer.h"
#include "tests/guiding/PopupTitles.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/indi/devices/FakeINDIDevice.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui_VPMainWindow.h"

namespace {

using Titles = std::vector<std::string>;

template <class Driver>
bool holds(const VPDriverRegistry::Drivers& drivers, const std::shared_ptr<Driver>& driver) {
    return std::find(drivers.begin(), drivers.end(), driver) != drivers.end();
}

}  // namespace

// The main window with no device family but the INDI ones, launched.
class INDIDevices : public ::testing::Test {
  protected:
    INDIDevices() {
        for (const char* key : {"useSimulator", "useLX", "useNexStar", "useEQMac", "useCGUSBST4"}) {
            environment.settings().setBool(key, false);
        }
        interface = std::make_unique<VPMainInterface>(indi, applicationCameraDrivers(indi),
                                                      applicationMountDrivers(indi));
        VPApplicationDelegate(*interface).applicationDidFinishLaunching();
        environment.loop().runPending();
    }
    ~INDIDevices() override {
        interface->close();
        environment.drainBackground();
        environment.loop().runPending();
    }

    // What a server reports, as its client hands it to every delegate.
    template <class Call>
    void report(Call&& call) {
        for (const auto& delegate : indi->delegates()) {
            call(*delegate);
        }
        environment.loop().runPending();
    }

    TestEnvironment environment;
    const std::shared_ptr<VPINDIController> indi = std::make_shared<VPINDIController>(nullptr);
    std::unique_ptr<VPMainInterface> interface;
};

TEST_F(INDIDevices, TheINDIDriversAndTheSiblingsGuideClientJoinTheINDIController) {
    VPMainInterface& interface = *this->interface;
    const Ui::VPMainWindow& ui = interface.window().ui();

    // In the order of creation: the camera controller's driver, then the guider
    // controller's driver and guide client.
    const auto delegates = indi->delegates();
    ASSERT_EQ(delegates.size(), 3u);
    const auto cameras = std::dynamic_pointer_cast<INDICameraDriver>(delegates[0]);
    const auto mounts = std::dynamic_pointer_cast<INDITelescopeDriver>(delegates[1]);
    ASSERT_TRUE(cameras && mounts);
    EXPECT_TRUE(std::dynamic_pointer_cast<VMClient>(delegates[2]));
    EXPECT_EQ(mounts->interfaceMask(), 4);
    EXPECT_TRUE(holds(interface.cameraController()->drivers(), cameras));
    EXPECT_TRUE(holds(interface.guiderController()->drivers(), mounts));

    FakeINDIDevice ccd("CCD Simulator");
    FakeINDIDevice sibling("VelmoMount");
    report([&](INDIClientDelegate& delegate) { delegate.added(ccd.device()); });
    report([&](INDIClientDelegate& delegate) { delegate.added(sibling.device()); });
    const auto driverInterface = ccd.text("DRIVER_INFO.DRIVER_INTERFACE", "22");
    report([&](INDIClientDelegate& delegate) { delegate.defined(driverInterface); });
    const auto canGuide = sibling.light("CAN_GUIDE.CAN_GUIDE", INDIState::OK);
    report([&](INDIClientDelegate& delegate) { delegate.defined(canGuide); });

    EXPECT_EQ(popupTitles(*ui.cameraPopup), (Titles{"No Camera", "CCD Simulator [local]"}));
    // A driver interface with the guider bit makes the CCD a mount as well.
    EXPECT_EQ(popupTitles(*ui.guiderPopup),
              (Titles{"None", "CCD Simulator [local]", "VelmoMount"}));

    static_cast<INDILightItem&>(*canGuide).setValue(INDIState::IDLE);
    report([&](INDIClientDelegate& delegate) { delegate.updated(canGuide); });
    report([&](INDIClientDelegate& delegate) { delegate.removed(ccd.device()); });
    EXPECT_EQ(popupTitles(*ui.cameraPopup), Titles{"No Camera"});
    EXPECT_EQ(popupTitles(*ui.guiderPopup), Titles{"None"});
}

// A CCD whose driver interface has the guider bit too (Debian's CCD simulator
// says 22) is a mount to the mount driver, and, once chosen and connected, a
// camera with a guide port: it is offered twice, and the two items say which is
// which.
TEST_F(INDIDevices, ACameraWhoseDeviceIsAGuiderTooIsOfferedTwiceUnderTitlesThatSayWhich) {
    const Ui::VPMainWindow& ui = interface->window().ui();
    FakeINDIDevice ccd("CCD Simulator");
    report([&](INDIClientDelegate& delegate) { delegate.added(ccd.device()); });
    const auto driverInterface = ccd.text("DRIVER_INFO.DRIVER_INTERFACE", "22");
    report([&](INDIClientDelegate& delegate) { delegate.defined(driverInterface); });
    EXPECT_EQ(popupTitles(*ui.guiderPopup), (Titles{"None", "CCD Simulator [local]"}));

    ui.cameraPopup->setCurrentIndex(1);
    interface->cameraController()->cameraSelected();
    const auto connected = ccd.onOff("CONNECTION.CONNECT", true);
    report([&](INDIClientDelegate& delegate) { delegate.updated(connected); });
    environment.loop().runFor(std::chrono::seconds(1));
    ASSERT_TRUE(interface->cameraController()->cameraConnected());
    EXPECT_EQ(popupTitles(*ui.guiderPopup), (Titles{"None", "CCD Simulator [local] (INDI guider)",
                                                    "CCD Simulator [local] (camera port)"}));
    // The application's INDI device offers them under the same titles.
    Titles switches;
    {
        const VPServer& server = *interface->indiServer();
        const std::lock_guard lock(server.modelLock());
        for (const auto& item : server.model().guiderProperty->items()) {
            switches.push_back(item->name());
        }
    }
    EXPECT_EQ(switches, popupTitles(*ui.guiderPopup));

    const auto guider = interface->guiderController();
    ui.guiderPopup->setCurrentIndex(1);
    guider->guiderSelected();
    EXPECT_TRUE(std::dynamic_pointer_cast<INDITelescope>(guider->device()));
    ui.guiderPopup->setCurrentIndex(2);
    guider->guiderSelected();
    EXPECT_EQ(guider->device(), interface->cameraController()->device());
}
