// The application's Starlight Xpress driver: a fake camera on the fake USB backend
// in the main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "support/Log.h"
#include "tests/app/USBCameraWindowTest.h"
#include "tests/testsupport/Eventually.h"
#include "tests/usbfake/FakeSXCamera.h"

using namespace std::chrono_literals;

namespace {

class StarlightXpressCameraTest : public USBCameraWindowTest {
  protected:
    // Starts the application, which finds the camera, and selects the camera; its
    // worker then sleeps between ticks.
    void selectCamera() {
        launch();
        ASSERT_EQ(ui.cameraPopup->count(), 3);
        EXPECT_EQ(ui.cameraPopup->itemText(1), "CCD Simulator");
        EXPECT_EQ(ui.cameraPopup->itemText(2), "SX LodeStar");
        USBCameraWindowTest::selectCamera(2);
    }

    FakeSXCamera sx{fake, FakeSXSensor{}};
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
    passStatusHold(environment.loop());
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
    // The device closes on the camera's command queue.
    EXPECT_TRUE(eventually([this] { return sx.device().openHandles() == 0; }));
}

// Unplugged while Preview counts an exposure down: the loop stops, the camera
// leaves the list and the selection, and no frame follows.
TEST_F(StarlightXpressCameraTest, UnpluggedDuringPreviewItStopsTheLoopAndLeavesTheList) {
    LogCapture log;
    selectCamera();
    ASSERT_TRUE(interface.cameraController()->device());
    ui.durationCombo->setEditText("3");
    ui.previewMenu->trigger();
    environment.drainBackground();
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
    environment.drainBackground();
    environment.loop().runPending();
    EXPECT_EQ(interface.imageController()->current(), nullptr);
    EXPECT_TRUE(sx.commands(3).empty());
    EXPECT_FALSE(log.contains("Failed"));
}

// Abort and then Preview while the aborted exposure is still being read: the
// late frame of that readout is no one's, so the loop goes on with one exposure at
// a time. Each readout takes a second and a half on the test clock; with the
// window's queue held, the camera reads no further exposure once the one the
// window asked for is read, and the window's frames are those of its own
// exposures (the aborted one was read at 1 x 1, the next ones at 2 x 2).
TEST_F(StarlightXpressCameraTest, AbortAndPreviewDuringAReadoutKeepOneExposureAtATime) {
    LogCapture log;
    selectCamera();
    const auto camera = interface.cameraController()->device();
    ASSERT_TRUE(camera);
    RunLoop& window = environment.loop();
    const auto image = interface.imageController();
    constexpr auto kReadTime = 1500ms;
    sx.setReadTime(kReadTime);
    // Settles after a move of the clock: the worker, and `reading` readouts, asleep
    // on the clock and none of them due.
    const auto asleep = [this](int reading) {
        return clock->waitForSleepsBeyond(environment.clock().now(), 1 + reading);
    };

    // Read at once, the camera timing the second: the readout sleeps on the clock
    // beside the worker, whose next tick comes a second after the camera opened.
    ui.durationCombo->setEditText("1");
    ui.previewMenu->trigger();
    window.runPending();
    ASSERT_TRUE(asleep(1));
    ASSERT_EQ(sx.readsBegun(), 1);

    // The tick reports the abort, and the loop ends while the readout goes on.
    ui.abortButton->click();
    environment.clock().advance(1s);
    ASSERT_TRUE(asleep(1));
    ASSERT_TRUE(window.runUntil([this] { return !interface.cameraController()->capturing(); }));

    ui.binningPopup->setCurrentIndex(1);
    emit ui.binningPopup->activated(1);
    ui.previewMenu->trigger();
    window.runPending();
    ASSERT_TRUE(interface.cameraController()->capturing());

    // The aborted readout ends, its frame going to the window (or not), and the
    // new exposure's readout begins.
    environment.clock().advance(kReadTime - 1s);
    ASSERT_TRUE(asleep(1));
    ASSERT_EQ(sx.readsBegun(), 2);
    ASSERT_TRUE(window.runUntil([&] {
        return log.contains("SX LodeStar: the frame of an exposure that has ended is dropped") ||
               image->current() != nullptr;
    }));
    window.runPending();

    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        // With the window's queue held, the readout of the exposure in flight ends
        // and no other begins: one exposure read at a time.
        const int reads = sx.readsBegun();
        environment.clock().advance(kReadTime);
        EXPECT_TRUE(asleep(0)) << "another exposure is read before the window took the frame";
        EXPECT_EQ(sx.readsBegun(), reads);
        if (HasFailure()) {
            return;
        }
        // The window takes the frame, its own exposure's, and starts the next.
        const auto shown = image->current();
        ASSERT_TRUE(window.runUntil([&] { return image->current() != shown; }));
        ASSERT_EQ(image->current()->width(), 32);
        ASSERT_TRUE(asleep(1));
        EXPECT_EQ(sx.readsBegun(), reads + 1);
    }

    // Stopped, the loop reads nothing more once the readout under way has ended.
    ui.abortButton->click();
    sx.setReadTime({});
    environment.clock().advance(kReadTime);
    ASSERT_TRUE(asleep(0));
    window.runPending();
    EXPECT_FALSE(interface.cameraController()->capturing());
    EXPECT_FALSE(log.contains("Failed"));
}

TEST_F(StarlightXpressCameraTest, IsNotLookedForWhenTheSettingIsOff) {
    environment.settings().setBool("useSX", false);
    launch();
    EXPECT_EQ(ui.cameraPopup->count(), 2);
    for (const auto& driver : interface.cameraController()->drivers()) {
        EXPECT_NE(driver->name(), "SX Camera Driver");
    }
}
