// The application's Atik drivers: a fake IC24 camera and a fake GP camera on the
// fake USB backend in the main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/Log.h"
#include "tests/app/USBCameraWindowTest.h"
#include "tests/drivers/usb/AtikFixture.h"
#include "tests/testsupport/Eventually.h"
#include "tests/usbfake/FakeGPCamera.h"
#include "tests/usbfake/FakeIC24Camera.h"

namespace {

using Titles = std::vector<std::string>;

class AtikCamerasTest : public USBCameraWindowTest {
  protected:
    AtikCamerasTest() : USBCameraWindowTest(true) {}

    // Starts the application, which lists both cameras after the simulator.
    void launchWithBothCameras() {
        launch();
        // The first entry is read back from the popup itself, so only the three after it are
        // fixed: the simulator, then the IC24 camera ("Atik 314L"), then the GP camera.
        EXPECT_EQ(popupTitles(*ui.cameraPopup),
                  (Titles{ui.cameraPopup->itemText(0).toStdString(), "CCD Simulator", "Atik 314L",
                          "Atik GP Color"}));
    }

    AtikDataFolder data;
    // Both fakes are built on the base fixture's fake USB backend `fake`, which as a base member
    // exists before these members are constructed.
    FakeIC24Camera ic24{fake, FakeIC24Sensor{}};
    FakeGPCamera gp{fake};
};

}  // namespace

TEST_F(AtikCamerasTest, AnIC24CameraIsOfferedAsAGuideOutputAndPreviewsFrames) {
    LogCapture log;
    launchWithBothCameras();
    // Index 2 is the third popup entry, "Atik 314L" by the list that launchWithBothCameras checks.
    selectCamera(2);
    EXPECT_TRUE(log.contains("Atik 314L connected"));
    ASSERT_TRUE(interface.cameraController()->cameraConnected());
    // The IC24 camera is offered as a guide output beside "None".
    EXPECT_EQ(popupTitles(*ui.guiderPopup), (Titles{"None", "Atik 314L"}));
    ASSERT_EQ(ui.binningPopup->count(), 3);

    // A duration of "0" asks for zero-length exposures, so the preview loop runs without waiting
    // on exposure time.
    ui.durationCombo->setEditText("0");
    // The frame is checked against the fake sensor's 64 by 48 image and its 19 header cards.
    const auto frame = previewFrames(3);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 64);
    EXPECT_EQ(frame->height(), 48);
    EXPECT_EQ(frame->header().size(), 19u);
    EXPECT_TRUE(hasCard(*frame, "INSTRUME= 'Atik 314L'"));
    EXPECT_EQ(frame->headerValue("NAXIS1"), 64);
    EXPECT_EQ(frame->headerValue("XBINNING"), 1);
    // The x and y pixel sizes differ, so the header keeps the two axes of non-square pixels apart.
    EXPECT_DOUBLE_EQ(frame->headerValue("XPIXSZ"), 6.45);
    EXPECT_DOUBLE_EQ(frame->headerValue("YPIXSZ"), 5.4);
    stopTheLoop();
    EXPECT_FALSE(log.contains("Failed"));

    interface.close();
    // The device closes on the camera's command queue.
    EXPECT_TRUE(eventually([this] { return ic24.device().openHandles() == 0; }));
}

TEST_F(AtikCamerasTest, AGPCameraPreviewsFramesButIsNoGuideOutput) {
    LogCapture log;
    launchWithBothCameras();
    selectCamera(3, false);
    EXPECT_TRUE(log.contains("Atik GP Color connected"));
    ASSERT_TRUE(interface.cameraController()->cameraConnected());
    // Only "None" is listed, so the GP camera is not offered for guiding.
    EXPECT_EQ(popupTitles(*ui.guiderPopup), (Titles{"None"}));
    ASSERT_EQ(ui.binningPopup->count(), 2);

    ui.durationCombo->setEditText("0.1");
    const auto frame = previewFrames(2);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 1280);
    EXPECT_EQ(frame->height(), 960);
    EXPECT_TRUE(hasCard(*frame, "INSTRUME= 'Atik GP Color'"));
    EXPECT_DOUBLE_EQ(frame->headerValue("XPIXSZ"), 3.75);
    // The loop is ended with the abort button here, and runUntil waits until the controller
    // reports that capturing has stopped.
    ui.abortButton->click();
    ASSERT_TRUE(runUntil([this] { return !interface.cameraController()->capturing(); }));
    EXPECT_FALSE(log.contains("Failed"));

    interface.close();
    // The device closes on the camera's command queue.
    EXPECT_TRUE(eventually([this] { return gp.device().openHandles() == 0; }));
}

// The four drivers come in this order when the setting is on, and none when off.
TEST_F(AtikCamerasTest, TheSettingCreatesTheFourDriversInOrder) {
    // Collects, in the controller's order, the names of the drivers whose names start with "Atik".
    const auto atikDrivers = [this] {
        Titles names;
        for (const auto& driver : interface.cameraController()->drivers()) {
            if (driver->name().starts_with("Atik")) {
                names.push_back(driver->name());
            }
        }
        return names;
    };
    launch();
    EXPECT_EQ(atikDrivers(), (Titles{"Atik IC24 Camera Driver", "Atik Quicker Camera Driver",
                                     "Atik GP Camera Driver", "Atik Sci Camera Driver"}));
}

TEST_F(AtikCamerasTest, IsNotLookedForWhenTheSettingIsOff) {
    // With "useAtik" false, the popup keeps its first entry and the simulator, and no driver's
    // name starts with "Atik".
    environment.settings().setBool("useAtik", false);
    launch();
    EXPECT_EQ(ui.cameraPopup->count(), 2);
    for (const auto& driver : interface.cameraController()->drivers()) {
        EXPECT_FALSE(driver->name().starts_with("Atik")) << driver->name();
    }
}
