// The application's Starlight Xpress driver: a fake camera on the fake USB backend
// in the main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPMainInterface.h"
#include "image/FITSImage.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/RunQueues.h"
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

    // Runs the main queue and the background queue until the condition holds; the
    // loop goes on by itself, so this stops at the condition, not when idle.
    bool runUntil(const std::function<bool()>& condition) {
        return runQueuesUntil(environment.loop(), condition);
    }

    // Previews until `count` more frames have been shown; the last of them.
    std::shared_ptr<FITSImage> previewFrames(int count) {
        const auto& image = interface.imageController();
        std::shared_ptr<FITSImage> last = image->current();
        int frames = 0;
        ui.previewMenu->trigger();
        runUntil([&] {
            if (image->current() != last) {
                last = image->current();
                ++frames;
            }
            return frames >= count;
        });
        return frames >= count ? last : nullptr;
    }

    // Stops the loop; the camera reports the abort at its next tick, before which
    // it starts no exposure.
    void stopTheLoop() {
        ui.abortButton->click();
        ASSERT_TRUE(runUntil([this] { return !interface.cameraController()->capturing(); }));
        ASSERT_TRUE(clock->step(1s));
        environment.loop().runPending();
    }

    // Makes the clock current; the stepped clock is installed in its place once the
    // window is made.
    struct CurrentClock {
        explicit CurrentClock(std::shared_ptr<Clock> clock) { setCurrentClock(std::move(clock)); }
    };

    TestEnvironment environment;
    FakeUsbEnvironment fake;
    FakeSXCamera sx{fake, FakeSXSensor{}};
    // The INDI servers' monitor keeps the clock that is current when the window is
    // made and sleeps on it between its passes: it gets a clock of its own, so that
    // the camera's worker is the only thread asleep on the stepped clock.
    CurrentClock monitorClock{std::make_shared<ManualClock>()};
    VPMainInterface interface { applicationCameraDrivers() };
    std::shared_ptr<SteppingClock> clock = installSteppingClock(environment.clock());
    const Ui::VPMainWindow& ui = interface.window().ui();
};

}  // namespace

TEST_F(StarlightXpressCameraTest, IsListedConnectsAndDeliversFramesAtTheChosenBinning) {
    LogCapture log;
    selectCamera();
    // Once connected, its guide port is offered as a guide output.
    const auto lines = log.lines();
    const auto connected = std::find(lines.begin(), lines.end(), "SX LodeStar connected");
    EXPECT_NE(connected, lines.end());
    EXPECT_NE(std::find(connected, lines.end(), "SX LodeStar detected"), lines.end());
    EXPECT_EQ(ui.statusText->text(), "SX LodeStar detected");
    const auto camera = interface.cameraController()->device();
    ASSERT_TRUE(camera);
    EXPECT_TRUE(interface.cameraController()->cameraConnected());
    ASSERT_EQ(ui.binningPopup->count(), 3);
    EXPECT_EQ(ui.binningPopup->itemText(2), "Binning 4 x 4");

    // Exposures of no time, read at once.
    ui.durationCombo->setEditText("0");

    // Frames at 1 x 1: the whole 64 x 48 sensor.
    auto frame = previewFrames(3);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 64);
    EXPECT_EQ(frame->height(), 48);
    EXPECT_EQ(frame->header().size(), 19u);
    EXPECT_TRUE(hasCard(*frame, "INSTRUME= 'SX LodeStar'"));
    EXPECT_EQ(frame->pixelWidth(), 9);
    EXPECT_EQ(frame->pixelHeight(), 10);
    EXPECT_EQ(frame->horiznotalBinning(), 1);
    stopTheLoop();

    // 2 x 2 chosen in the window: the camera shows it once a frame has been taken
    // with it, and that frame's cards carry it.
    ui.binningPopup->setCurrentIndex(1);
    emit ui.binningPopup->activated(1);
    environment.loop().runPending();
    EXPECT_EQ(camera->binning(), (PXBinning{1, 1}));
    sx.clearCommands();
    frame = previewFrames(3);
    ASSERT_TRUE(frame);
    EXPECT_EQ(camera->binning(), (PXBinning{2, 2}));
    EXPECT_EQ(frame->width(), 32);
    EXPECT_EQ(frame->height(), 24);
    EXPECT_EQ(frame->header().size(), 19u);
    EXPECT_EQ(frame->horiznotalBinning(), 2);
    EXPECT_EQ(frame->verticalBinning(), 2);
    EXPECT_EQ(frame->pixelWidth(), 9);
    const auto reads = sx.commands(3);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads[0].horizontalBinning(), 2);
    stopTheLoop();
    EXPECT_FALSE(log.contains("Failed"));

    interface.close();
    EXPECT_EQ(camera->delegate(), nullptr);
    EXPECT_EQ(sx.device().openHandles(), 0);
}

// Unplugged while Preview counts an exposure down: the loop stops, the camera
// leaves the list and the selection, and no frame follows.
TEST_F(StarlightXpressCameraTest, UnpluggedDuringPreviewItStopsTheLoopAndLeavesTheList) {
    LogCapture log;
    selectCamera();
    ASSERT_TRUE(interface.cameraController()->device());
    ui.durationCombo->setEditText("3");
    ui.previewMenu->trigger();
    drainBackgroundQueue();
    environment.loop().runPending();
    ASSERT_TRUE(interface.cameraController()->capturing());
    ASSERT_TRUE(clock->step(1s));
    environment.loop().runPending();

    sx.device().unplug();
    ASSERT_TRUE(runUntil([this] { return !interface.cameraController()->capturing(); }));
    EXPECT_EQ(ui.cameraPopup->count(), 2);
    EXPECT_EQ(interface.cameraController()->device(), nullptr);
    EXPECT_TRUE(log.contains("SX LodeStar removed"));
    EXPECT_EQ(environment.clock().sleeperCount(), 0);

    environment.clock().advance(10s);
    drainBackgroundQueue();
    environment.loop().runPending();
    EXPECT_EQ(interface.imageController()->current(), nullptr);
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
