// The application's Starlight Xpress driver: a fake camera on the fake USB backend
// in the main window.
#include <gtest/gtest.h>

#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPMainInterface.h"
#include "image/FITSImage.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeSXCamera.h"
#include "ui_VPMainWindow.h"

namespace {

class StarlightXpressCameraTest : public testing::Test {
  protected:
    // Starts the application, which finds the camera, and selects the camera.
    void selectCamera() {
        VPApplicationDelegate(interface).applicationDidFinishLaunching();
        environment.loop().runPending();
        ASSERT_EQ(ui.cameraPopup->count(), 3);
        EXPECT_EQ(ui.cameraPopup->itemText(1), "CCD Simulator");
        EXPECT_EQ(ui.cameraPopup->itemText(2), "SX LodeStar");
        ui.cameraPopup->setCurrentIndex(2);
        emit ui.cameraPopup->activated(2);
        environment.loop().runPending();
    }

    TestEnvironment environment;
    FakeUsbEnvironment fake;
    FakeSXCamera sx{fake, FakeSXSensor{}};
    VPMainInterface interface { applicationCameraDrivers() };
    const Ui::VPMainWindow& ui = interface.window().ui();
};

}  // namespace

TEST_F(StarlightXpressCameraTest, IsListedConnectsAndDeliversFramesAtTheChosenBinning) {
    LogCapture log;
    selectCamera();
    EXPECT_EQ(ui.statusText->text(), "SX LodeStar connected");
    const auto camera = interface.cameraController()->device();
    ASSERT_TRUE(camera);
    EXPECT_TRUE(interface.cameraController()->cameraConnected());
    ASSERT_EQ(ui.binningPopup->count(), 3);
    EXPECT_EQ(ui.binningPopup->itemText(2), "Binning 4 x 4");

    ui.binningPopup->setCurrentIndex(1);
    emit ui.binningPopup->activated(1);
    environment.loop().runPending();
    EXPECT_EQ(camera->binning(), (PXBinning{1, 1}));

    // An exposure started directly; its frame reaches the camera controller.
    camera->startExposure(0.5, false, false);
    drainBackgroundQueue();
    environment.loop().runPending();
    EXPECT_EQ(camera->binning(), (PXBinning{2, 2}));
    const auto reads = sx.commands(2);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].horizontalBinning(), 2);
    EXPECT_EQ(reads[0].delayMs(), 500u);
    EXPECT_FALSE(log.contains("Failed"));

    interface.close();
    EXPECT_EQ(camera->delegate(), nullptr);
    EXPECT_EQ(sx.device().openHandles(), 0);
}

TEST_F(StarlightXpressCameraTest, UnpluggedItLeavesTheListAndTheSelection) {
    LogCapture log;
    selectCamera();
    const auto camera = interface.cameraController()->device();
    ASSERT_TRUE(camera);
    sx.device().unplug();
    environment.loop().runPending();
    EXPECT_EQ(ui.cameraPopup->count(), 2);
    EXPECT_EQ(interface.cameraController()->device(), nullptr);
    EXPECT_TRUE(log.contains("SX LodeStar removed"));
    EXPECT_EQ(environment.clock().sleeperCount(), 0);
}

TEST_F(StarlightXpressCameraTest, IsNotLookedForWhenTheSettingIsOff) {
    environment.settings().setBool("useSX", false);
    VPApplicationDelegate(interface).applicationDidFinishLaunching();
    environment.loop().runPending();
    EXPECT_EQ(ui.cameraPopup->count(), 2);
    EXPECT_EQ(interface.cameraController()->drivers().size(), 1u);
}
