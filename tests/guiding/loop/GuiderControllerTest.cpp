// The guide-output controller with fake mounts and fake cameras: the list and its
// pop-up, the selection, the mounts' reports, the pulse door and the manual panel.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/guiding/FakeMounts.h"
#include "tests/guiding/loop/LoopFixture.h"

namespace {

using Lines = std::vector<std::string>;
using Pulses = std::vector<std::pair<double, double>>;

}  // namespace

class GuiderControllerTest : public LoopTest {
  protected:
    // A fake camera with a guide port selected and connected; no output chosen.
    void SetUp() override {
        FakeCameraOptions options;
        options.name = "Guide Camera";
        options.guidePort = true;
        camera = startWith(options);
        settle();
    }

    std::shared_ptr<FakeMount> plugMount(FakeMount::Options options = {}) {
        auto mount = std::make_shared<FakeMount>(std::move(options));
        drivers.push_back(PXDriver::create<FakeMountDriver>(guider, mount));
        settle();
        return mount;
    }

    // The user picks the output and the reports it causes are handled.
    void choose(const std::shared_ptr<PXDevice>& device) {
        selectGuider(device);
        settle();
    }
    void chooseNone() {
        guiderPanel.popup.setCurrentIndex(0);
        guider->guiderSelected();
        settle();
    }

    std::shared_ptr<FakeCamera> camera;
    std::vector<std::shared_ptr<FakeMountDriver>> drivers;
};

TEST_F(GuiderControllerTest, OutputsAreListedOnceAndInLockstepWithThePopup) {
    const auto first = plugMount({.name = "Twin"});
    const auto second = plugMount({.name = "Twin"});
    drivers[0]->announceAgain();
    settle();
    // Equal names are told apart by number.
    EXPECT_EQ(guiderPanel.titles(), (Lines{"None", "Guide Camera", "Twin #1", "Twin #2"}));
    EXPECT_EQ(guider->devices().size(), 3u);

    // The second of two equal names goes with its own item; the first item, its
    // name alone again, still reaches the first mount.
    drivers[1]->unplug();
    settle();
    EXPECT_EQ(guiderPanel.titles(), (Lines{"None", "Guide Camera", "Twin"}));
    choose(first);
    EXPECT_EQ(guider->device(), first);
    EXPECT_EQ(first->connects, 1);
    EXPECT_EQ(second->connects, 0);

    // A device that is not listed changes nothing.
    drivers[1]->unplug();
    settle();
    EXPECT_EQ(guiderPanel.titles(), (Lines{"None", "Guide Camera", "Twin"}));
}

// A camera's port and a mount of the same name, as a camera whose INDI device
// is also a guider gives: each item says which it is and chooses its own, and
// the choice stays with its device while the items are retitled around it.
TEST_F(GuiderControllerTest, OutputsOfOneNameSayWhatTheyAreAndEachItemChoosesItsOwn) {
    const auto mount = plugMount({.name = "Guide Camera"});
    EXPECT_EQ(guiderPanel.titles(),
              (Lines{"None", "Guide Camera (camera port)", "Guide Camera (mount)"}));

    guiderPanel.popup.setCurrentIndex(2);
    guider->guiderSelected();
    settle();
    EXPECT_EQ(guider->device(), mount);
    EXPECT_EQ(guider->guiderTitle(), "Guide Camera (mount)");
    EXPECT_TRUE(log.contains("Guide Camera (mount) guide port selected"));
    guiderPanel.popup.setCurrentIndex(1);
    guider->guiderSelected();
    settle();
    EXPECT_EQ(guider->device(), camera);
    EXPECT_EQ(mount->disconnects, 1);

    // The camera goes, and its port with it: the mount's item is its name again.
    choose(mount);
    select(0);
    settle();
    EXPECT_EQ(guiderPanel.titles(), (Lines{"None", "Guide Camera"}));
    EXPECT_EQ(guiderPanel.popup.currentIndex(), 1);
    EXPECT_EQ(guider->guiderTitle(), "Guide Camera");
    // It comes back: both say which again, and the mount stays chosen, connected once.
    select(1);
    settle();
    EXPECT_EQ(guiderPanel.titles(),
              (Lines{"None", "Guide Camera (mount)", "Guide Camera (camera port)"}));
    EXPECT_EQ(guiderPanel.popup.currentIndex(), 1);
    EXPECT_EQ(guider->guiderTitle(), "Guide Camera (mount)");
    EXPECT_EQ(guider->device(), mount);
    EXPECT_TRUE(guider->guiderConnected());
    EXPECT_EQ(mount->connects, 2);
}

TEST_F(GuiderControllerTest, ACameraWithoutAGuidePortIsNeverOffered) {
    auto plain = std::make_shared<FakeCamera>(FakeCameraOptions{.name = "Plain"});
    guider->driverNotificationDeviceAdded(nullptr, plain);
    guider->addGuideOutput(plain);
    settle();
    EXPECT_EQ(guiderPanel.titles(), (Lines{"None", "Guide Camera"}));
}

TEST_F(GuiderControllerTest, SelectingAMountConnectsItAndItsPulsesCarryTheLoopOn) {
    const auto mount = plugMount();
    server->calls.clear();
    choose(mount);
    EXPECT_EQ(mount->connects, 1);
    EXPECT_TRUE(guider->guiderConnected());
    passStatusHold();
    EXPECT_EQ(statusLine(), "Fake Mount connected");
    // Published when the choice is made and again once the mount is usable.
    EXPECT_EQ(std::count(server->calls.begin(), server->calls.end(), "setGuider"), 2);

    // A preview frame with a slew button held pulses the mount; the end of the
    // pulse starts the next exposure.
    guiderPanel.panel.show();
    guiderPanel.pulse.setDoubleValue(0.5);
    controller->previewAction();
    settle();
    guider->slewLeft(true);
    deliverFrame(*camera);
    EXPECT_EQ(mount->pulses, (Pulses{{0.5, 0}}));
    EXPECT_EQ(camera->exposures.size(), 2u);

    // A pair of zeros sends nothing and goes on at once.
    guider->slewLeft(false);
    deliverFrame(*camera);
    EXPECT_EQ(mount->pulses.size(), 1u);
    EXPECT_EQ(camera->exposures.size(), 3u);
    EXPECT_EQ(camera->mostExposuresInFlight(), 1);
}

// A mount whose controller does not answer holds up neither the window nor the
// next choice: connect and disconnect run off the main thread, and letting go of
// the mount interrupts the connect under way before the disconnect.
TEST_F(GuiderControllerTest, ASilentMountConnectsAndIsLetGoOffTheMainThread) {
    const auto mount = plugMount({.name = "Silent Mount", .connectWaits = true});
    selectGuider(mount);
    ASSERT_TRUE(mount->waitUntilConnecting());
    bool probed = false;
    runOnMainQueue([&probed] { probed = true; });
    environment.loop().runPending();
    EXPECT_TRUE(probed);
    EXPECT_TRUE(mount->connecting());

    chooseNone();
    EXPECT_FALSE(mount->connectWaitedOut());
    EXPECT_EQ(mount->connects, 1);
    EXPECT_EQ(mount->disconnects, 1);
    EXPECT_EQ(guider->device(), nullptr);
    EXPECT_FALSE(guider->guiderConnected());
}

TEST_F(GuiderControllerTest, AMountThatCannotGuideFallsBackToNoOutput) {
    const auto mount = plugMount({.name = "Old Mount", .canGuide = false});
    log.clear();
    choose(mount);
    EXPECT_EQ(mount->disconnects, 1);
    EXPECT_EQ(guiderPanel.popup.currentIndex(), 0);
    EXPECT_EQ(guider->device(), nullptr);
    EXPECT_FALSE(guider->guiderConnected());
    EXPECT_EQ(log.lines(),
              (Lines{"Old Mount guide port selected", "Old Mount can't guide",
                     "Old Mount connected", "None guide port selected", "Old Mount disconnected"}));
}

TEST_F(GuiderControllerTest, RemovingTheConnectedMountShowsRemovedThenDisconnected) {
    const auto mount = plugMount();
    choose(mount);
    controller->previewAction();
    settle();
    log.clear();
    drivers[0]->unplug();
    settle();
    EXPECT_EQ(guider->device(), nullptr);
    EXPECT_FALSE(guider->guiderConnected());
    EXPECT_FALSE(controller->capturing());
    EXPECT_EQ(guiderPanel.titles(), (Lines{"None", "Guide Camera"}));
    const Lines lines = log.lines();
    const auto removed = std::find(lines.begin(), lines.end(), "Fake Mount removed");
    const auto disconnected = std::find(lines.begin(), lines.end(), "Fake Mount disconnected");
    ASSERT_NE(removed, lines.end());
    ASSERT_NE(disconnected, lines.end());
    EXPECT_LT(removed, disconnected);
}

TEST_F(GuiderControllerTest, LateReportsOfAMountLetGoAreIgnored) {
    const auto mount = plugMount();
    choose(mount);
    // Straight from the connected mount to the camera's port: the mount's
    // disconnection report comes after the camera port is current.
    selectGuider(camera);
    settle();
    EXPECT_EQ(mount->disconnects, 1);
    EXPECT_EQ(guider->device(), camera);
    EXPECT_TRUE(guider->guiderConnected());

    // Nor do a late connection report or error text of that mount take over.
    guider->telescopeNotificationConnected(mount, true);
    guider->telescopeNotificationConnected(mount, false);
    guider->deviceNotification(mount, true, "Connection failed!");
    settle();
    passStatusHold();
    EXPECT_EQ(statusLine(), "Connection failed!");
    EXPECT_EQ(guider->device(), camera);
    EXPECT_TRUE(guider->guiderConnected());
    EXPECT_EQ(guiderPanel.popup.currentText(), "Guide Camera");
}

TEST_F(GuiderControllerTest, OnlyAnErrorOfTheCurrentOutputDropsIt) {
    const auto mount = plugMount();
    choose(mount);

    // A plain text is shown; the output stays where the pop-up says.
    mount->say(false, "Slewing");
    settle();
    passStatusHold();
    EXPECT_EQ(statusLine(), "Slewing");
    EXPECT_EQ(guider->device(), mount);
    EXPECT_EQ(guiderPanel.popup.currentText(), "Fake Mount");

    // An error runs the selection of item 0: pop-up, state and mount agree.
    mount->say(true, "Connection lost");
    settle();
    EXPECT_EQ(guiderPanel.popup.currentIndex(), 0);
    EXPECT_EQ(guider->device(), nullptr);
    EXPECT_FALSE(guider->guiderConnected());
    EXPECT_EQ(mount->disconnects, 1);
    guider->guide(0.5, 0);
    settle();
    EXPECT_TRUE(mount->pulses.empty());
}

TEST_F(GuiderControllerTest, ARefusedPulseDoesNotStallTheLoop) {
    const auto mount = plugMount({.refusesPulses = true});
    choose(mount);
    controller->previewAction();
    settle();
    ASSERT_TRUE(controller->capturing());
    guider->guide(0.5, 0);
    settle();
    EXPECT_EQ(mount->pulses.size(), 1u);
    EXPECT_EQ(guider->device(), nullptr);
    // The loop went on from the refusal, and stopped since its output is gone.
    EXPECT_FALSE(controller->capturing());
    EXPECT_EQ(camera->exposuresInFlight(), 0);
}

// A mount let go of while its pulse is under way may never report the end of it:
// the loop stops without that report, and a late one carries no other loop on.
TEST_F(GuiderControllerTest, LettingGoOfAMountMidPulseStopsTheLoopWithoutItsEnd) {
    const auto first = plugMount({.name = "First", .holdsPulses = true});
    const auto second = plugMount({.name = "Second", .holdsPulses = true});
    guiderPanel.panel.show();
    guiderPanel.pulse.setDoubleValue(0.5);
    // Previews with the up button held until a frame has pulsed the mount; the
    // loop then waits for the end of that pulse.
    const auto pulseFromPreview = [this](const std::shared_ptr<FakeMount>& mount) {
        choose(mount);
        ASSERT_FALSE(controller->capturing());
        controller->previewAction();
        settle();
        guider->slewUp(true);
        deliverFrame(*camera);
        ASSERT_EQ(mount->pulses, (Pulses{{0, 0.5}}));
        ASSERT_EQ(camera->exposuresInFlight(), 0);
        ASSERT_TRUE(controller->capturing());
    };

    ASSERT_NO_FATAL_FAILURE(pulseFromPreview(first));
    // Choosing the second mount stopped the loop, though the first one's pulse
    // has not ended.
    ASSERT_NO_FATAL_FAILURE(pulseFromPreview(second));
    EXPECT_EQ(first->disconnects, 1);
    const size_t exposures = camera->exposures.size();
    first->endPulse();
    settle();
    EXPECT_EQ(camera->exposures.size(), exposures);
    second->endPulse();
    settle();
    EXPECT_EQ(camera->exposures.size(), exposures + 1);
    EXPECT_TRUE(controller->capturing());
}

TEST_F(GuiderControllerTest, ChoosingAnOutputStopsACaptureThatPulsedTheOldOne) {
    const auto mount = plugMount();
    controller->previewAction();
    settle();
    // No output was current: the loop goes on.
    choose(mount);
    EXPECT_TRUE(controller->capturing());
    EXPECT_EQ(camera->aborts, 0);
    // Item 0 tears the mount down and stops the loop.
    chooseNone();
    EXPECT_EQ(mount->disconnects, 1);
    EXPECT_EQ(camera->aborts, 1);
    EXPECT_FALSE(controller->capturing());
    passStatusHold();
    EXPECT_EQ(statusLine(), "Fake Mount disconnected");
    EXPECT_TRUE(log.contains("None guide port selected"));
}

// The port goes with its camera and does not come back by itself: the status
// line says why the output is none, then, when the camera is back, that the
// port has to be chosen again (Calibrate and Guide stay disabled till then).
TEST_F(GuiderControllerTest, TheCameraPortFollowsItsCamera) {
    EXPECT_EQ(guiderPanel.titles(), (Lines{"None", "Guide Camera"}));
    choose(camera);
    EXPECT_TRUE(guider->guiderConnected());
    select(0);
    settle();
    EXPECT_EQ(guiderPanel.titles(), (Lines{"None"}));
    EXPECT_EQ(guider->device(), nullptr);
    const std::string reset =
        "Guide output reset to None: the guide port went with its camera Guide Camera";
    EXPECT_EQ(statusLine(), reset);
    passStatusReading();
    EXPECT_EQ(statusLine(), reset);

    select(1);
    settle();
    EXPECT_EQ(guiderPanel.titles(), (Lines{"None", "Guide Camera"}));
    EXPECT_EQ(guider->device(), nullptr);
    EXPECT_FALSE(guider->guiderConnected());
    EXPECT_FALSE(calibrateMenu.isEnabled());
    const std::string back =
        "Guide Camera is back, but the guide output stays None until it is chosen again";
    EXPECT_EQ(statusLine(), back);
    passStatusReading();
    EXPECT_EQ(statusLine(), back);

    // Said once: chosen again and let go by the user, nothing more is said.
    choose(camera);
    chooseNone();
    select(0);
    settle();
    select(1);
    settle();
    passStatusReading();
    EXPECT_NE(statusLine(), back);
}

// Another output chosen after the camera's port went with it: when the camera
// is back, that output stays in use, and nothing says the output is None.
TEST_F(GuiderControllerTest, ACameraBackAfterAnotherOutputWasChosenSaysNothingOfNone) {
    const auto mount = plugMount();
    choose(camera);
    select(0);
    settle();
    ASSERT_EQ(guider->device(), nullptr);
    choose(mount);
    ASSERT_EQ(guider->device(), mount);

    select(1);
    settle();
    EXPECT_EQ(guider->device(), mount);
    EXPECT_TRUE(guider->guiderConnected());
    const std::string back =
        "Guide Camera is back, but the guide output stays None until it is chosen again";
    EXPECT_NE(statusLine(), back);
    passStatusReading();
    EXPECT_NE(statusLine(), back);
    EXPECT_FALSE(log.contains(back));
}

// The manual guide panel.

TEST_F(GuiderControllerTest, HoldingASlewButtonPulsesEveryPreviewFrame) {
    const auto mount = plugMount();
    guiderPanel.pulse.setDoubleValue(0.5);
    guider->initialize();
    // No usable output yet: the press changes nothing.
    emit guiderPanel.up.pressed();
    EXPECT_EQ(guider->manualDec(), 0);
    emit guiderPanel.up.released();

    choose(mount);
    guiderPanel.panel.show();
    controller->previewAction();
    settle();
    guiderPanel.up.setEnabled(true);
    emit guiderPanel.up.pressed();
    // The slider counts at the press only.
    guiderPanel.pulse.setDoubleValue(2);
    log.clear();
    deliverFrame(*camera);
    deliverFrame(*camera);
    EXPECT_EQ(mount->pulses, (Pulses{{0, 0.5}, {0, 0.5}}));
    const Lines lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "slew 0 0.5"), 2);

    emit guiderPanel.up.released();
    deliverFrame(*camera);
    EXPECT_EQ(mount->pulses.size(), 2u);
    EXPECT_EQ(guider->raValues().back(), 0);
    EXPECT_EQ(guider->decValues().back(), 0);
}

TEST_F(GuiderControllerTest, TheSlewLogIsRoundedAndAHiddenPanelSendsNothing) {
    const auto mount = plugMount();
    choose(mount);
    struct Case {
        void (VPGuiderController::*slew)(bool);
        double pulse;
        bool visible;
        Pulses sent;
        const char* logged;
    };
    const Case cases[] = {
        {&VPGuiderController::slewLeft, 0.12345, true, {{0.12345, 0}}, "slew 0.123 0"},
        {&VPGuiderController::slewRight, 0.0125, true, {{-0.0125, 0}}, "slew -0.013 0"},
        {&VPGuiderController::slewDown, 1, true, {{0, -1}}, "slew 0 -1"},
        {&VPGuiderController::slewUp, 1, false, {}, nullptr},
    };
    for (const Case& c : cases) {
        guiderPanel.pulse.setDoubleValue(c.pulse);
        guiderPanel.panel.setVisible(c.visible);
        ((*guider).*c.slew)(true);
        log.clear();
        mount->pulses.clear();
        guider->manualGuide();
        settle();
        EXPECT_EQ(mount->pulses, c.sent);
        EXPECT_EQ(log.contains("slew"), c.logged != nullptr);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
        ((*guider).*c.slew)(false);
    }
    // Idle: (0, 0) goes on and nothing is logged.
    log.clear();
    guider->manualGuide();
    EXPECT_FALSE(log.contains("slew"));
    EXPECT_EQ(guider->raValues().back(), 0);

    // A button that the panel hid while held sends nothing once it shows again.
    guiderPanel.panel.show();
    guider->slewUp(true);
    guiderPanel.panel.hide();
    guider->manualGuide();
    guiderPanel.panel.show();
    mount->pulses.clear();
    guider->manualGuide();
    settle();
    EXPECT_TRUE(mount->pulses.empty());
}

// A slew button held when the output drops or changes pulses nothing afterwards,
// whether its release comes while the output is down or not at all.
TEST_F(GuiderControllerTest, AHeldSlewButtonEndsWithTheOutputItPulsed) {
    const auto first = plugMount({.name = "First"});
    const auto second = plugMount({.name = "Second"});
    guiderPanel.panel.show();
    guiderPanel.pulse.setDoubleValue(0.5);
    struct Case {
        const char* what;
        std::function<void()> dropOutput;
        bool released;  // the button is released while the output is down
    };
    const Case cases[] = {
        {"the mount disconnects, released meanwhile", [&] { first->report(false); }, true},
        {"the mount fails, released meanwhile", [&] { first->say(true, "Connection lost"); }, true},
        {"the mount is unplugged, never released", [&] { drivers[0]->unplug(); }, false},
        {"another output is chosen, never released", [&] { choose(second); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drivers[0]->announceAgain();
        settle();
        choose(first);
        controller->previewAction();
        settle();
        guider->slewUp(true);
        c.dropOutput();
        settle();
        if (c.released) {
            guider->slewUp(false);
        }
        // The loop stopped with its output; a usable output again, and frames to
        // pulse.
        ASSERT_FALSE(controller->capturing());
        choose(second);
        controller->previewAction();
        settle();
        first->pulses.clear();
        deliverFrame(*camera);
        deliverFrame(*camera);
        EXPECT_EQ(guider->manualDec(), 0);
        EXPECT_TRUE(first->pulses.empty());
        EXPECT_TRUE(second->pulses.empty());
        controller->abort();
        settle();
    }
}

// The slew buttons act only in preview: one held when calibration starts is
// disabled, which releases it, so that a frame whose star is lost while
// calibrating has no manual pulse to send.
TEST_F(GuiderControllerTest, AButtonHeldWhenCalibrationStartsIsReleased) {
    const auto mount = plugMount();
    guider->initialize();
    choose(mount);
    guiderPanel.panel.show();
    guiderPanel.pulse.setDoubleValue(0.5);
    controller->previewAction();
    settle();
    ASSERT_TRUE(guiderPanel.up.isEnabled());
    guiderPanel.up.setDown(true);
    emit guiderPanel.up.pressed();
    ASSERT_EQ(guider->manualDec(), 0.5);

    controller->calibrateAction();
    settle();
    EXPECT_FALSE(guiderPanel.up.isEnabled());
    EXPECT_EQ(guider->manualDec(), 0);
}

TEST_F(GuiderControllerTest, ThePanelHidesWhileTheApplicationIsInactiveAsSet) {
    PXFloatingPanel& panel = guiderPanel.panel;
    for (const bool hides : {true, false}) {
        environment.settings().setBool("hidePanels", hides);
        guider->control();
        EXPECT_TRUE(panel.isVisible());
        EXPECT_EQ(panel.hidesOnDeactivate(), hides);
        panel.applicationStateChanged(Qt::ApplicationInactive);
        EXPECT_EQ(panel.isVisible(), !hides);
        panel.applicationStateChanged(Qt::ApplicationActive);
        EXPECT_TRUE(panel.isVisible());
        panel.hide();
    }
    // The preference is applied without showing the panel.
    environment.settings().setBool("hidePanels", true);
    guider->savePreferences();
    EXPECT_TRUE(panel.hidesOnDeactivate());
    EXPECT_FALSE(panel.isVisible());
}
