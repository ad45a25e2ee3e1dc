// The guide outputs in the main window: the guider pop-up filled from the mount
// drivers the settings enable, the simulated camera's guide port, and the manual
// guide panel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPMainInterface.h"
#include "app/VPMountDrivers.h"
#include "support/Dispatch.h"
#include "tests/guiding/PopupTitles.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui_VPMainWindow.h"

namespace {

using Titles = std::vector<std::string>;

// Leaves only the guide outputs a test adds itself.
void disableMountDrivers(TestEnvironment& environment) {
    for (const char* key : {"useLX", "useNexStar", "useEQMac", "useCGUSBST4"}) {
        environment.settings().setBool(key, false);
    }
}

Titles namesOf(const std::vector<std::shared_ptr<PXDevice>>& devices) {
    Titles names{"None"};
    for (const auto& device : devices) {
        names.push_back(device->name());
    }
    return names;
}

}  // namespace

// Each case turns off the listed mount driver keys and expects one device per driver still on. All
// four on gives 4, any single one off gives 3, and all off gives 0.
TEST(GuideOutputs, TheEnabledMountDriversAreListedOnce) {
    struct Case {
        std::vector<const char*> disabled;
        size_t mounts;
    };
    const Case cases[] = {{{}, 4},
                          {{"useLX"}, 3},
                          {{"useNexStar"}, 3},
                          {{"useEQMac"}, 3},
                          {{"useCGUSBST4"}, 3},
                          {{"useLX", "useNexStar", "useEQMac", "useCGUSBST4"}, 0}};
    for (const Case& c : cases) {
        // A fresh environment for each case, so that the keys turned off in one case do not carry
        // over into the next.
        TestEnvironment environment;
        // With the simulator off, no camera's guide port joins the count, so the pop-up holds only
        // mount devices.
        environment.settings().setBool("useSimulator", false);
        for (const char* key : c.disabled) {
            environment.settings().setBool(key, false);
        }
        VPMainInterface interface(applicationCameraDrivers(), applicationMountDrivers());
        const Ui::VPMainWindow& ui = interface.window().ui();
        VPApplicationDelegate(interface).applicationDidFinishLaunching();
        // Nothing is listed before the main queue gets to the announcements.
        EXPECT_EQ(ui.guiderPopup->count(), 1);
        // Runs the queued announcements; only after this do the drivers' devices reach the
        // controller and the pop-up.
        environment.loop().runPending();

        const auto& guider = interface.guiderController();
        // Each enabled driver contributes exactly one device here, so both sizes equal the case's
        // count.
        EXPECT_EQ(guider->drivers().size(), c.mounts);
        EXPECT_EQ(guider->devices().size(), c.mounts);
        // The pop-up mirrors the controller's device list in order, after the leading "None".
        EXPECT_EQ(popupTitles(*ui.guiderPopup), namesOf(guider->devices()));
        // Nothing is chosen after launch: index 0 is "None" and the controller holds no device.
        EXPECT_EQ(ui.guiderPopup->currentIndex(), 0);
        EXPECT_EQ(guider->device(), nullptr);
    }
}

TEST(GuideOutputs, TheSimulatedCamerasGuidePortComesAndGoesWithTheCamera) {
    TestEnvironment environment;
    disableMountDrivers(environment);
    VPMainInterface interface(applicationCameraDrivers(), applicationMountDrivers());
    const Ui::VPMainWindow& ui = interface.window().ui();
    VPApplicationDelegate(interface).applicationDidFinishLaunching();
    environment.loop().runPending();
    ASSERT_EQ(ui.cameraPopup->count(), 2) << "the simulator's base frame is missing";
    EXPECT_EQ(popupTitles(*ui.guiderPopup), (Titles{"None"}));

    // setCurrentIndex alone does not emit activated, so the signal is sent by hand, as a user's
    // pick would send it.
    ui.cameraPopup->setCurrentIndex(1);
    emit ui.cameraPopup->activated(1);
    environment.loop().runPending();
    // The guide port is listed only once the camera has connected and the queue has run.
    EXPECT_EQ(popupTitles(*ui.guiderPopup), (Titles{"None", "CCD Simulator"}));
    ui.guiderPopup->setCurrentIndex(1);
    // Choosing a guider takes effect at once; the checks below need no turn of the loop.
    emit ui.guiderPopup->activated(1);
    EXPECT_TRUE(interface.guiderController()->guiderConnected());
    EXPECT_EQ(ui.statusText->text(), "CCD Simulator guide port selected");

    // Going back to index 0 drops the camera, and with it the guide port and the guider
    // connection.
    ui.cameraPopup->setCurrentIndex(0);
    emit ui.cameraPopup->activated(0);
    environment.loop().runPending();
    EXPECT_EQ(popupTitles(*ui.guiderPopup), (Titles{"None"}));
    EXPECT_FALSE(interface.guiderController()->guiderConnected());
    interface.close();
    // Close first, then finish background work and the main queue, in that order, before the
    // environment is destroyed.
    environment.drainBackground();
    environment.loop().runPending();
}

TEST(GuideOutputs, TheManualPanelOpensFromItsMenuAndHidesAsSet) {
    TestEnvironment environment;
    disableMountDrivers(environment);
    // With no camera there is no capture, which the disabled slew buttons below depend on.
    environment.settings().setBool("useSimulator", false);
    VPMainInterface interface(applicationCameraDrivers(), applicationMountDrivers());
    const Ui::VPMainWindow& ui = interface.window().ui();
    VPManualGuidePanel& panel = interface.manualControlPanel();
    VPApplicationDelegate(interface).applicationDidFinishLaunching();
    // The window must be shown for the isVisible checks to mean anything.
    interface.window().show();
    EXPECT_TRUE(ui.guiderPopup->isVisible());
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::Tool));

    ui.manualControlMenu->trigger();
    EXPECT_TRUE(panel.isVisible());
    // Called directly to stand in for the application losing focus: the tool panel hides, then
    // comes back on activation.
    panel.applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(panel.isVisible());
    panel.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(panel.isVisible());

    // Without a capture the slew buttons stay off.
    for (const QPushButton* button :
         {panel.upButton, panel.downButton, panel.leftButton, panel.rightButton}) {
        EXPECT_FALSE(button->isEnabled());
    }
}
