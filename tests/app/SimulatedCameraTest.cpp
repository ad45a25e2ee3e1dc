// The application's camera drivers: the simulated camera in the main window.
#include <gtest/gtest.h>

#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPMainInterface.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/RunQueues.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui_VPMainWindow.h"

// With a focal length of 908 set, choosing the simulator in the camera pop-up connects it, fills
// the binning list and stores an image scale.
TEST(SimulatedCamera, IsListedSelectedAndConnectedInTheMainWindow) {
    TestEnvironment environment;
    environment.settings().setDouble("focalLengthText", 908);
    LogCapture log;
    VPMainInterface interface(applicationCameraDrivers());
    const Ui::VPMainWindow& ui = interface.window().ui();
    // runPending runs what launching posted to the main loop before the pop-up is read.
    VPApplicationDelegate(interface).applicationDidFinishLaunching();
    environment.loop().runPending();

    // The pop-up has the entry selected at launch and the simulator.
    ASSERT_EQ(ui.cameraPopup->count(), 2);
    EXPECT_EQ(ui.cameraPopup->itemText(1), "CCD Simulator");
    EXPECT_EQ(ui.cameraPopup->currentIndex(), 0);

    // Clearing the log keeps only the lines from the choice of camera onward.
    log.clear();
    // setCurrentIndex does not emit activated, so the test emits it as a user's choice in the
    // pop-up would.
    ui.cameraPopup->setCurrentIndex(1);
    emit ui.cameraPopup->activated(1);
    environment.loop().runPending();

    // The status lines, without the camera's own log lines.
    std::vector<std::string> status;
    for (const auto& line : log.lines()) {
        if (line.starts_with("CCD Simulator")) {
            status.push_back(line);
        }
    }
    // Once connected, its guide port is offered as a guide output.
    EXPECT_EQ(status, (std::vector<std::string>{"CCD Simulator selected", "CCD Simulator connected",
                                                "CCD Simulator detected"}));
    ASSERT_EQ(ui.binningPopup->count(), 2);
    EXPECT_EQ(ui.binningPopup->itemText(0), "Binning 1 x 1");
    EXPECT_EQ(ui.binningPopup->itemText(1), "Binning 2 x 2");
    EXPECT_EQ(ui.binningPopup->currentIndex(), 0);
    EXPECT_EQ(ui.durationCombo->currentText(), "1");
    EXPECT_TRUE(ui.binningPopup->isEnabled());
    // (4.54 + 4.54) x 103 / 908 arcseconds per pixel.
    EXPECT_DOUBLE_EQ(environment.settings().doubleForKey("resolution", 0), 1.03);

    const auto camera = interface.cameraController()->device();
    ASSERT_NE(camera, nullptr);
    // Closing the window detaches it from the camera, which leaves the device with no delegate.
    interface.close();
    EXPECT_EQ(camera->delegate(), nullptr);
}

TEST(SimulatedCamera, IsNotCreatedWhenTheSettingIsOff) {
    TestEnvironment environment;
    // With useSimulator off, no simulator driver is made: the pop-up keeps its single entry, and
    // no driver has the simulator's name.
    environment.settings().setBool("useSimulator", false);
    VPMainInterface interface(applicationCameraDrivers());
    VPApplicationDelegate(interface).applicationDidFinishLaunching();
    environment.loop().runPending();
    EXPECT_EQ(interface.window().ui().cameraPopup->count(), 1);
    for (const auto& driver : interface.cameraController()->drivers()) {
        EXPECT_NE(driver->name(), "Camera Simulator Driver");
    }
}

TEST(SimulatedCamera, PreviewFromTheMenuShowsItsFramesInTheWindow) {
    TestEnvironment environment;
    LogCapture log;
    VPMainInterface interface(applicationCameraDrivers());
    const Ui::VPMainWindow& ui = interface.window().ui();
    VPApplicationDelegate(interface).applicationDidFinishLaunching();
    environment.loop().runPending();
    ui.cameraPopup->setCurrentIndex(1);
    emit ui.cameraPopup->activated(1);
    environment.loop().runPending();
    ASSERT_TRUE(ui.previewMenu->isEnabled());
    // Exposures of no time, so that the manual clock never holds one up.
    ui.durationCombo->setEditText("0");

    ui.previewMenu->trigger();
    const auto image = interface.imageController();
    // Each frame shown replaces the one before it.
    int frames = 0;
    std::shared_ptr<FITSImage> last;
    EXPECT_TRUE(runQueuesUntil(environment.loop(), [&] {
        // A frame is counted only when current() changes to a new image, so the same frame seen on
        // later passes is not counted again.
        if (image->current() && image->current() != last) {
            last = image->current();
            ++frames;
        }
        return frames >= 10;
    }));
    EXPECT_FALSE(ui.imageView->image().isNull());
    EXPECT_TRUE(ui.abortButton->isEnabled());
    // While previewing, the camera cannot be changed; after abort the pop-up is enabled again.
    EXPECT_FALSE(ui.cameraPopup->isEnabled());
    EXPECT_EQ(ui.guideButton->selectedSegment(), 0);

    ui.abortButton->click();
    EXPECT_TRUE(runQueuesUntil(environment.loop(),
                               [&] { return !interface.cameraController()->capturing(); }));
    EXPECT_TRUE(ui.cameraPopup->isEnabled());
    interface.close();
    // drainBackground lets work left on the background queue finish after close, and the last
    // runPending runs what that work posted.
    environment.drainBackground();
    environment.loop().runPending();
}
