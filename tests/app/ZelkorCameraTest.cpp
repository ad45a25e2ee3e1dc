// The application's Zelkor ZLK driver: the camera library over a fake camera of
// the test model, in the main window.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "support/Log.h"
#include "tests/app/USBCameraWindowTest.h"
#include "tests/testsupport/RunQueues.h"
#include "tests/testsupport/StatusHold.h"
#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/WatchedCapture.h"
#include "tests/zlk/device/ZLKStepClock.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/model/TestModelCamera.h"
#include "zlk/ZlkLibrary.h"

using namespace std::chrono_literals;

namespace {

// A product the library lists, made as the test model.
constexpr uint16_t kProduct = 0x178A;

constexpr ZlkModelInfo listed(ZlkModelInfo model) {
    model.productId = kProduct;
    return model;
}

constexpr ZlkModelInfo kModel = listed(zlk_test::kTestMono);

class ZelkorCameraTest : public USBCameraWindowTest {
  protected:
    ZelkorCameraTest() : USBCameraWindowTest(true) {
        products->SetCreator(kProduct, [this] {
            auto made = MakeCamera<zlk_test::TestModelCamera>(kModel);
            made->SetThreadLauncher(cameraThreads.launcher());
            return CameraPtr(std::move(made));
        });
        previous = installZlkLibrary(std::make_shared<ZlkLibrary>(products));
        // Ticks are stepped; the helper's status polls move the time on while the
        // camera's threads wait.
        setCurrentClock(std::make_shared<ZLKStepClock>(clock, cameraThreads.clock()));
    }

    ~ZelkorCameraTest() override {
        // The camera is closed while its library is installed.
        interface.close();
        environment.drainBackground();
        installZlkLibrary(std::move(previous));
    }

    // Starts the application, whose driver finds the camera in the background.
    void launchAndFind() {
        launch();
        environment.drainBackground();
        environment.loop().runPending();
    }

    // Finds and selects the camera; its worker then sleeps between ticks.
    void selectCamera() {
        launchAndFind();
        ASSERT_EQ(ui.cameraPopup->count(), 3);
        EXPECT_EQ(ui.cameraPopup->itemText(1), "CCD Simulator");
        EXPECT_EQ(ui.cameraPopup->itemText(2), "Zelkor TEST64M");
        USBCameraWindowTest::selectCamera(2);
    }

    ConfigFolder config;
    WatchedCapture cameraThreads{environment.clock()};
    std::shared_ptr<ZlkProductTable> products = std::make_shared<ZlkProductTable>();
    std::shared_ptr<ZlkLibrary> previous;
    FakeZlkCamera zlk{fake, kProduct, FakeZlkFrameFormat::usb3Counter};
};

}  // namespace

TEST_F(ZelkorCameraTest, IsListedConnectsAndPreviewsFramesWithItsNameAndPixelSize) {
    LogCapture log;
    selectCamera();
    EXPECT_TRUE(log.contains("Zelkor TEST64M connected"));
    const auto camera = interface.cameraController()->device();
    ASSERT_TRUE(camera);
    EXPECT_TRUE(interface.cameraController()->cameraConnected());
    EXPECT_EQ(ui.binningPopup->count(), 4);

    // Exposures of no time, read at once.
    ui.durationCombo->setEditText("0");
    const auto frame = previewFrames(3);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 64);
    EXPECT_EQ(frame->height(), 48);
    EXPECT_TRUE(hasCard(*frame, "INSTRUME= 'Zelkor TEST64M'"));
    EXPECT_EQ(frame->pixelWidth(), 3.75);
    EXPECT_EQ(frame->pixelHeight(), 3.75);
    stopTheLoop();
    EXPECT_FALSE(log.contains("Failed"));

    interface.close();
    EXPECT_EQ(camera->delegate(), nullptr);
    EXPECT_EQ(zlk.device().openHandles(), 0);
}

// Unplugged while Preview runs: the exposure in flight ends with an error (its
// frame could not be read, or the next exposure could not start), the loop ends,
// and the camera, found gone, is removed from the list: the status line says so.
TEST_F(ZelkorCameraTest, UnpluggedDuringPreviewTheLoopEndsAndTheCameraIsRemoved) {
    LogCapture log;
    selectCamera();
    ui.durationCombo->setEditText("0");
    ASSERT_TRUE(previewFrames(2));
    ASSERT_TRUE(interface.cameraController()->capturing());

    zlk.device().unplug();
    ASSERT_TRUE(runUntil([this] {
        return !interface.cameraController()->capturing() && ui.cameraPopup->count() == 2;
    }));
    // The line holds each message a while: the removal is the last it shows.
    for (int hold = 0; hold < 6 && ui.statusText->text() != "Zelkor TEST64M removed"; ++hold) {
        passStatusHold(environment.loop());
    }
    EXPECT_EQ(ui.statusText->text(), "Zelkor TEST64M removed");
    EXPECT_TRUE(
        log.contains("Frame from Zelkor TEST64M could not be read: the camera was unplugged") ||
        log.contains("Failed to start exposure"));
    EXPECT_EQ(interface.cameraController()->device(), nullptr);

    // Nothing more comes, and the window closes.
    const auto shown = interface.imageController()->current();
    ASSERT_TRUE(clock->step(1s, 0, 0));
    environment.drainBackground();
    environment.loop().runPending();
    EXPECT_FALSE(interface.cameraController()->capturing());
    EXPECT_EQ(interface.imageController()->current(), shown);
    interface.close();
}

TEST_F(ZelkorCameraTest, IsNotLookedForWhenTheSettingIsOff) {
    environment.settings().setBool("useZLK", false);
    launchAndFind();
    EXPECT_EQ(ui.cameraPopup->count(), 2);
    for (const auto& driver : interface.cameraController()->drivers()) {
        EXPECT_NE(driver->name(), "ZLK Camera Driver");
    }
}
