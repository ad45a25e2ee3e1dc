#pragma once

// The main window with the application's camera drivers over the fake USB backend:
// the fixture of the tests of the USB camera families in the application.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPMainInterface.h"
#include "image/FITSImage.h"
#include "support/Dispatch.h"
#include "tests/guiding/PopupTitles.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/RunQueues.h"
#include "tests/testsupport/StatusHold.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "ui_VPMainWindow.h"

class USBCameraWindowTest : public testing::Test {
  protected:
    // With `passPauses`, the pauses inside the device protocols pass at once, while
    // the camera's worker is stepped tick by tick (SteppingClock).
    explicit USBCameraWindowTest(bool passPauses = false)
        : clock(installSteppingClock(environment.clock(), passPauses)) {}

    static bool hasCard(const FITSImage& image, const std::string& card) {
        const auto& header = image.header();
        return std::any_of(header.begin(), header.end(),
                           [&card](const std::string& each) { return each.starts_with(card); });
    }

    // Starts the application, which finds the cameras plugged in.
    void launch() {
        VPApplicationDelegate(interface).applicationDidFinishLaunching();
        environment.loop().runPending();
    }

    // Selects the camera pop-up's item and waits for the camera's connected report,
    // which comes once the camera has opened in the background; a camera with a
    // worker then sleeps between ticks.
    void selectCamera(int index, bool hasWorker = true) {
        ui.cameraPopup->setCurrentIndex(index);
        emit ui.cameraPopup->activated(index);
        environment.loop().runPending();
        if (hasWorker) {
            ASSERT_TRUE(clock->waitForSleeps(1, 1));
        }
        ASSERT_TRUE(runUntil([this] { return interface.cameraController()->cameraConnected(); }));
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
        ASSERT_TRUE(clock->step(std::chrono::seconds(1)));
        environment.loop().runPending();
    }

    // Makes the clock current; the stepped clock is installed in its place once the
    // window is made.
    struct CurrentClock {
        explicit CurrentClock(std::shared_ptr<Clock> clock) { setCurrentClock(std::move(clock)); }
    };

    TestEnvironment environment;
    FakeUsbEnvironment fake;
    // The INDI servers' monitor keeps the clock that is current when the window is
    // made and sleeps on it between its passes: it gets a clock of its own, so that
    // the camera's worker is the only thread asleep on the stepped clock.
    CurrentClock monitorClock{std::make_shared<ManualClock>()};
    VPMainInterface interface { applicationCameraDrivers() };
    std::shared_ptr<SteppingClock> clock;
    const Ui::VPMainWindow& ui = interface.window().ui();
};
