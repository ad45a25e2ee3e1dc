// The application's Starlight Xpress driver: a fake camera on the fake USB backend
// in the main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPMainInterface.h"
#include "image/FITSImage.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeSXCamera.h"
#include "ui_VPMainWindow.h"

using namespace std::chrono_literals;

namespace {

bool hasCard(const FITSImage& image, const std::string& card) {
    const auto& header = image.header();
    return std::any_of(header.begin(), header.end(),
                       [&card](const std::string& each) { return each.starts_with(card); });
}

class StarlightXpressCameraTest : public testing::Test {
  protected:
    // Starts the application, which finds the camera, and selects the camera; its
    // worker then sleeps between ticks.
    void selectCamera() {
        VPApplicationDelegate(interface).applicationDidFinishLaunching();
        environment.loop().runPending();
        ASSERT_EQ(ui.cameraPopup->count(), 3);
        EXPECT_EQ(ui.cameraPopup->itemText(1), "CCD Simulator");
        EXPECT_EQ(ui.cameraPopup->itemText(2), "SX LodeStar");
        ui.cameraPopup->setCurrentIndex(2);
        emit ui.cameraPopup->activated(2);
        environment.loop().runPending();
        ASSERT_TRUE(clock->waitForSleeps(1, 1));
    }

    // Starts an exposure the way the capture loop does and waits for its block.
    void expose(double duration) {
        interface.cameraController()->device()->startExposure(duration, false, true);
        drainBackgroundQueue();
        environment.loop().runPending();
    }

    TestEnvironment environment;
    std::shared_ptr<SteppingClock> clock = installSteppingClock(environment.clock());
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

    // A first frame at 1 x 1: the whole 64 x 48 sensor.
    expose(0.5);
    auto frame = interface.imageController()->current();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 64);
    EXPECT_EQ(frame->height(), 48);
    EXPECT_EQ(frame->header().size(), 19u);
    EXPECT_TRUE(hasCard(*frame, "INSTRUME= 'SX LodeStar'"));
    EXPECT_EQ(frame->pixelWidth(), 9);
    EXPECT_EQ(frame->pixelHeight(), 10);
    EXPECT_EQ(frame->horiznotalBinning(), 1);

    // 2 x 2 chosen in the window: the camera shows it once a frame has been taken
    // with it, and that frame's cards carry it.
    ui.binningPopup->setCurrentIndex(1);
    emit ui.binningPopup->activated(1);
    environment.loop().runPending();
    EXPECT_EQ(camera->binning(), (PXBinning{1, 1}));
    sx.clearCommands();
    expose(0.5);
    EXPECT_EQ(camera->binning(), (PXBinning{2, 2}));
    const auto reads = sx.commands(2);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].horizontalBinning(), 2);
    EXPECT_EQ(reads[0].delayMs(), 500u);
    frame = interface.imageController()->current();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 32);
    EXPECT_EQ(frame->height(), 24);
    EXPECT_EQ(frame->header().size(), 19u);
    EXPECT_EQ(frame->horiznotalBinning(), 2);
    EXPECT_EQ(frame->verticalBinning(), 2);
    EXPECT_EQ(frame->pixelWidth(), 9);
    EXPECT_FALSE(log.contains("Failed"));

    interface.close();
    EXPECT_EQ(camera->delegate(), nullptr);
    EXPECT_EQ(sx.device().openHandles(), 0);
}

// Unplugged while an exposure is counted down: the camera leaves the list and the
// selection, the count stops and no frame follows.
TEST_F(StarlightXpressCameraTest, UnpluggedDuringAnExposureItLeavesTheListAndTheSelection) {
    LogCapture log;
    selectCamera();
    const auto camera = interface.cameraController()->device();
    ASSERT_TRUE(camera);
    expose(5);
    ASSERT_TRUE(clock->step(1s));
    environment.loop().runPending();
    const auto shown = interface.imageController()->current();

    sx.device().unplug();
    environment.loop().runPending();
    EXPECT_EQ(ui.cameraPopup->count(), 2);
    EXPECT_EQ(interface.cameraController()->device(), nullptr);
    EXPECT_TRUE(log.contains("SX LodeStar removed"));
    EXPECT_EQ(environment.clock().sleeperCount(), 0);

    environment.clock().advance(10s);
    drainBackgroundQueue();
    environment.loop().runPending();
    EXPECT_EQ(interface.imageController()->current(), shown);
    EXPECT_TRUE(sx.commands(3).empty());
    EXPECT_FALSE(log.contains("Failed"));
}

TEST_F(StarlightXpressCameraTest, IsNotLookedForWhenTheSettingIsOff) {
    environment.settings().setBool("useSX", false);
    VPApplicationDelegate(interface).applicationDidFinishLaunching();
    environment.loop().runPending();
    EXPECT_EQ(ui.cameraPopup->count(), 2);
    EXPECT_EQ(interface.cameraController()->drivers().size(), 1u);
}
