// The application's mount and guide-port drivers in the main window, against
// scripted devices on this host: each is chosen in the guider pop-up, and while
// Preview runs with the simulated camera, holding the manual panel's up button
// sends the device one pulse north.
#include <gtest/gtest.h>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPMainInterface.h"
#include "app/VPMountDrivers.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/FakeHandController.h"
#include "tests/testsupport/FakeSysfs.h"
#include "tests/testsupport/RunQueues.h"
#include "tests/testsupport/StatusHold.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui_VPMainWindow.h"

using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

class MountGuideOutputsTest : public testing::Test {
  protected:
    // Every command here is answered: the wait for each byte of a reply is far
    // longer than the scripted device takes, however busy the machine.
    MountGuideOutputsTest() { environment.settings().setInteger("serialTimeout", 30); }

    // Starts the application and selects the simulated camera.
    void launch() {
        VPApplicationDelegate(interface).applicationDidFinishLaunching();
        environment.loop().runPending();
        ASSERT_EQ(ui.cameraPopup->itemText(1), "CCD Simulator");
        ui.cameraPopup->setCurrentIndex(1);
        emit ui.cameraPopup->activated(1);
        environment.loop().runPending();
    }

    // Chooses the output titled `title` in the guider pop-up, as the user does.
    void chooseInPopup(const QString& title) {
        const int index = ui.guiderPopup->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        log.clear();
        ui.guiderPopup->setCurrentIndex(index);
        emit ui.guiderPopup->activated(index);
    }

    // Chooses the output and lets the main queue take the outcome: the mount is
    // connected off the main thread, and reports back through the main queue.
    void chooseGuideOutput(const QString& title) {
        chooseInPopup(title);
        // Blocks posted for later stay pending: the test clock does not move.
        EXPECT_TRUE(settleQueues(environment.loop()));
    }

    // Runs the main queue, without waiting for the background queue, until the
    // condition holds; false after a generous safety limit.
    bool runMainQueueUntil(const std::function<bool()>& condition) {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            environment.loop().runPending();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Chooses a mount that keeps a position poll, expects `status` on the status
    // line, and waits until a sleep has begun since (the poll's, once its first
    // query is answered). How many other threads sleep meanwhile is not counted:
    // threads of the other drivers may come and go while the output changes.
    void connectPolledMount(const QString& title, const Lines& status) {
        const uint64_t sleeps = clock->sleepsBegun();
        chooseGuideOutput(title);
        EXPECT_EQ(statusLines(status), status);
        ASSERT_TRUE(interface.guiderController()->guiderConnected());
        ASSERT_TRUE(clock->waitForSleepsBegun(sleeps + 1));
    }

    // The lines logged so far that are among `expected`, in the order logged.
    Lines statusLines(const Lines& expected) const {
        Lines found;
        for (const auto& line : log.lines()) {
            if (std::find(expected.begin(), expected.end(), line) != expected.end()) {
                found.push_back(line);
            }
        }
        return found;
    }

    // Runs Preview with frames of no time, with the manual panel open and its
    // pulse at 0.5 s, and holds the up button until a frame hands its pulse to the
    // connected output; then releases it. The device must receive exactly
    // `command`, at the moment of the frame; once the pulse's half second has
    // passed, the loop goes on without pulses. Stops Preview.
    void holdUpDuringPreview(const FakeHandController& device, const std::string& command) {
        const auto& guider = interface.guiderController();
        ui.durationCombo->setEditText("0");
        ui.manualControlMenu->trigger();
        panel.pulse->setDoubleValue(0.5);
        ui.previewMenu->trigger();
        ASSERT_TRUE(runUntil([this] { return panel.upButton->isEnabled(); }));

        const size_t handedOn = guider->decValues().size();
        const auto pressed = environment.clock().now();
        QTest::mousePress(panel.upButton, Qt::LeftButton);
        // The pulse waits out its length on the manual clock, in the background.
        ASSERT_TRUE(runQueuesUntilHandedOn(environment.loop(), [&] {
            return guider->decValues().size() > handedOn && guider->decValues().back() != 0;
        }));
        QTest::mouseRelease(panel.upButton, Qt::LeftButton);
        EXPECT_EQ(guider->decValues().back(), 0.5);
        EXPECT_EQ(guider->raValues().back(), 0);
        EXPECT_TRUE(log.contains("slew 0 0.5"));
        ASSERT_TRUE(device.waitForCommand(command));
        // The clock moves on only once the pulse sleeps out its half second. How
        // many threads sleep says nothing: the camera's ticks and the mount's poll
        // may go to sleep meanwhile. Their sleeps end a second or more from the
        // press (the clock has not moved since), the pulse's exactly 0.5 s on.
        ASSERT_TRUE(eventually([&] { return clock->sleepersDueAt(pressed + 500ms) == 1; }))
            << "the pulse never slept out its length on the clock";
        const auto received = device.commands();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].text, command);
        EXPECT_EQ(received[0].time, pressed);

        const size_t pulsed = guider->decValues().size();
        environment.clock().advance(500ms);
        ASSERT_TRUE(runUntil([&] { return guider->decValues().size() > pulsed + 2; }));
        EXPECT_EQ(guider->decValues().back(), 0);
        EXPECT_EQ(device.commands().size(), 1u);

        ui.abortButton->click();
        ASSERT_TRUE(runUntil([this] { return !interface.cameraController()->capturing(); }));
    }

    // Runs the main queue and the background queue until the condition holds.
    bool runUntil(const std::function<bool()>& condition) {
        return runQueuesUntil(environment.loop(), condition);
    }

    void closeWindow() {
        interface.close();
        environment.drainBackground();
        environment.loop().runPending();
    }

    // Makes the clock current; the stepped clock is installed in its place once
    // the window is made.
    struct CurrentClock {
        explicit CurrentClock(std::shared_ptr<Clock> clock) { setCurrentClock(std::move(clock)); }
    };

    TestEnvironment environment;
    LogCapture log;
    // The device folder the USB ST4 adapter is looked for in, and the device tree
    // that gives its USB ids.
    TemporaryDirectory devices;
    FakeSysfs sysfs;
    // The INDI servers' monitor sleeps on the clock that is current when the
    // window is made: it gets one of its own, so that the mounts' threads are the
    // only ones asleep on the stepped clock.
    CurrentClock monitorClock{std::make_shared<ManualClock>()};
    VPMainInterface interface {
        applicationCameraDrivers(),
            applicationMountDrivers(nullptr, {.st4AdapterFolder = devices.path(),
                                              .st4AdapterSysfs = sysfs.root()})
    };
    std::shared_ptr<SteppingClock> clock = installSteppingClock(environment.clock());
    const Ui::VPMainWindow& ui = interface.window().ui();
    VPManualGuidePanel& panel = interface.manualControlPanel();
};

TEST_F(MountGuideOutputsTest, AnAutostarOverTCPTakesTheUpButtonsPulses) {
    LXFakeController autostar(FakeHandController::Line::Loopback);
    autostar.configure(environment.settings());
    autostar.answer("\x06", "A");
    autostar.answer(":GVP#", "Autostar#");
    for (const char* query : {":Gt#", ":Gg#", ":GC#", ":GL#", ":ED#", ":GVN#", ":GW#"}) {
        autostar.answer(query, "#");
    }
    autostar.answerStartingWith(":St", "1");
    autostar.answerStartingWith(":Sg", "1");
    autostar.answer(":GR#", "12:00:00#");
    autostar.answer(":GD#", "+45*00'00#");
    launch();

    connectPolledMount("Meade LX/ETX", {"Meade LX/ETX guide port selected", "Autostar connected"});
    // The first poll's query has arrived: nothing more comes until the next tick.
    ASSERT_TRUE(autostar.waitForCommand(":GD#"));
    autostar.clear();
    holdUpDuringPreview(autostar, ":Mgn 500#");
    closeWindow();
    EXPECT_TRUE(autostar.waitForMountToHangUp());
}

TEST_F(MountGuideOutputsTest, ANexStarOverTCPTakesTheUpButtonsPulses) {
    NexStarFakeController nexStar(FakeHandController::Line::Loopback);
    nexStar.configure(environment.settings());
    nexStar.answerAsAlignedCelestron();
    launch();

    connectPolledMount("NexStar", {"NexStar guide port selected", "CGEM DX connected"});
    // The first poll's query has arrived: nothing more comes until the next tick.
    ASSERT_TRUE(nexStar.waitForCommand("E"));
    nexStar.clear();
    holdUpDuringPreview(nexStar, bytes({0x50, 0x04, 0x11, 0x26, 0x32, 0x32, 0x00, 0x00}));
    closeWindow();
    EXPECT_TRUE(nexStar.waitForMountToHangUp());
}

TEST_F(MountGuideOutputsTest, AUsbST4AdapterTakesTheUpButtonsPulses) {
    LXFakeController adapter(FakeHandController::Line::PseudoTerminal);
    adapter.answer("\x06", "A");
    std::filesystem::create_symlink(adapter.devicePath(), devices / "ttyACM0");
    sysfs.addUSBTTY("ttyACM0", 0xfff0, 0x0001);  // made-up ids
    environment.settings().setString("st4AdapterUSBIds", "fff0:0001");
    launch();

    chooseGuideOutput("CGUSB ST4");
    const Lines status{"CGUSB ST4 guide port selected", "CGUSB ST4 connected"};
    EXPECT_EQ(statusLines(status), status);
    ASSERT_TRUE(interface.guiderController()->guiderConnected());
    EXPECT_EQ(adapter.texts(), Lines{"\x06"});
    adapter.clear();
    holdUpDuringPreview(adapter, ":Mg0 500#");
    closeWindow();
}

// Without the adapter's ids the guide port takes the first USB modem that answers,
// never the LX200 mount's serial port, although that one would answer too; when
// no modem can be the adapter, the status line says why.
TEST_F(MountGuideOutputsTest, AUsbST4AdapterIsFoundWithoutItsIdsButNeverOnAMountsPort) {
    LXFakeController mountPort(FakeHandController::Line::PseudoTerminal);
    mountPort.answer("\x06", "A");
    LXFakeController adapter(FakeHandController::Line::PseudoTerminal);
    adapter.answer("\x06", "A");
    std::filesystem::create_symlink(mountPort.devicePath(), devices / "ttyACM0");
    std::filesystem::create_symlink(adapter.devicePath(), devices / "ttyACM1");
    sysfs.addUSBTTY("ttyACM0", 0xfff1, 0x0002);  // made-up ids
    sysfs.addUSBTTY("ttyACM1", 0xfff0, 0x0001);
    environment.settings().setString("lxSerial", (devices / "ttyACM0").string());
    launch();

    chooseGuideOutput("CGUSB ST4");
    const Lines status{"CGUSB ST4 guide port selected", "CGUSB ST4 connected"};
    EXPECT_EQ(statusLines(status), status);
    ASSERT_TRUE(interface.guiderController()->guiderConnected());
    EXPECT_EQ(adapter.texts(), Lines{"\x06"});
    EXPECT_TRUE(mountPort.texts().empty());

    // A modem that gives another answer is no adapter.
    chooseGuideOutput("None");
    adapter.answer("\x06", "B");
    chooseGuideOutput("CGUSB ST4");
    const std::string why =
        "Can't connect to CGUSB ST4: " + (devices / "ttyACM1").string() + " did not answer";
    EXPECT_EQ(statusLines({why}), Lines{why});
    passStatusHold(environment.loop());
    EXPECT_EQ(ui.statusText->text().toStdString(), why);
    EXPECT_FALSE(interface.guiderController()->guiderConnected());
    EXPECT_TRUE(mountPort.texts().empty());
    closeWindow();
}

// The controller never answers, or trickles a reply without ever ending it: the
// window goes on while the mount connects, and choosing no output ends the
// connect under way at once, with nothing more sent to the controller.
TEST_F(MountGuideOutputsTest, AnLX200ThatDoesNotAnswerHoldsUpNeitherTheWindowNorTheNextChoice) {
    environment.settings().setInteger("serialTimeout", 20);
    struct Case {
        const char* scenario;
        const char* waitingOn;
        bool trickled;
    };
    const Case cases[] = {
        {"silent", "\x06", false},
        {"trickling", ":GVP#", true},
    };
    launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        LXFakeController controller(FakeHandController::Line::Loopback);
        controller.configure(environment.settings());
        if (c.trickled) {
            controller.answer("\x06", "A");
            controller.trickleOn(c.waitingOn, 'x', 100ms);
        }

        ASSERT_NO_FATAL_FAILURE(chooseInPopup("Meade LX/ETX"));
        ASSERT_TRUE(controller.waitForCommand(c.waitingOn));
        if (c.trickled) {
            ASSERT_TRUE(controller.waitForTrickled(3));
        }
        bool probed = false;
        runOnMainQueue([&probed] { probed = true; });
        environment.loop().runPending();
        EXPECT_TRUE(probed);
        // The connect still waits for the reply.
        const Lines sent = controller.texts();
        EXPECT_EQ(sent.back(), c.waitingOn);

        ASSERT_NO_FATAL_FAILURE(chooseInPopup("None"));
        EXPECT_TRUE(
            runMainQueueUntil([this] { return log.contains("Meade LX/ETX disconnected"); }));
        EXPECT_TRUE(controller.waitForMountToHangUp());
        EXPECT_EQ(controller.texts(), sent);
        EXPECT_FALSE(interface.guiderController()->guiderConnected());
    }
    closeWindow();
}

TEST_F(MountGuideOutputsTest, EQMacIsNotReachableAndThePopupGoesBackToNone) {
    launch();
    chooseGuideOutput("EQMac");
    EXPECT_TRUE(log.contains("EQMac is not running"));
    const Lines status{"EQMac guide port selected", "Can't connect to EQMac"};
    EXPECT_EQ(statusLines(status), status);
    EXPECT_EQ(ui.guiderPopup->currentIndex(), 0);
    EXPECT_FALSE(interface.guiderController()->guiderConnected());
    closeWindow();
}

}  // namespace
