// The application's INDI device, driven as imaging software drives it: with
// the standard INDI tools and with raw messages.
#include <QPointF>

#include "simulators/SICamera.h"
#include "simulators/SITelescope.h"
#include "tests/guiding/FakeCameras.h"
#include "tests/guiding/FakeMounts.h"
#include "tests/indi/remote/RemoteFixture.h"
#include "tests/testsupport/RunQueues.h"
#include "tests/testsupport/StatusHold.h"
#include "tests/testsupport/TestThread.h"

namespace {

std::string switchRequest(const std::string& property, const std::string& item) {
    return "<newSwitchVector device='VelmoPilot' name='" + property + "'><oneSwitch name='" + item +
           "'>On</oneSwitch></newSwitchVector>\n";
}

std::string guideRequest(const std::string& item, const std::string& extra = "",
                         const std::string& device = "VelmoPilot") {
    return "<newSwitchVector device='" + device + "' name='GUIDE'" + extra + "><oneSwitch name='" +
           item + "'>On</oneSwitch></newSwitchVector>\n";
}

// Runs both queues until neither has work left: a capture loop that is held
// has nothing in flight.
bool runUntilQuiet(RunLoop& loop) {
    // The status line's hold passes first (on the test clock): the text it held
    // back is shown, and its wake-up is not left waiting.
    passStatusHold(loop);
    return runQueuesUntilHandedOn(loop, [&] {
        return backgroundSettlesBy(std::chrono::steady_clock::now() + kEventuallyLimit) &&
               loop.pendingCount() == 0;
    });
}

// Suites of their own, each run in a process of its own, so that none comes
// near the time a test run allows a suite on a busy machine.
class RemotePropertiesTest : public RemoteTest {};
class RemoteChoicesTest : public RemoteTest {};
class RemoteRequestsTest : public RemoteTest {};

}  // namespace

TEST_F(RemotePropertiesTest, BeforeAnyPublisherEveryPropertyIsIdleAndEmpty) {
    observer = definedClient();
    const auto all = observer->vectors();
    std::vector<std::string> names;
    for (const auto& vector : all) {
        names.push_back(vector.name);
        EXPECT_EQ(vector.state, "Idle") << vector.text;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"CAMERA", "GUIDE", "BINNING", "GUIDER", "STATS",
                                               "CCD_INFO"}));
    for (const size_t empty : {0, 2, 3}) {
        EXPECT_TRUE(all[empty].itemNames().empty()) << all[empty].text;
    }
    // SUSPEND and RESUME are not among GUIDE's items.
    EXPECT_EQ(all[1].itemNames(), (std::vector<std::string>{"GUIDE", "DITHER", "STOP", "ABORT"}));
    EXPECT_NE(all[5].text.find("group='CCD Info' label='CCD info'"), std::string::npos)
        << all[5].text;
    EXPECT_NE(all[4].text.find("<defNumber name='FPS' format='%g' min='0.0' max='10000.0' "
                               "step='0.0' label='FPS [1/s]'>0</defNumber>"),
              std::string::npos)
        << all[4].text;

    if (!toolsInstalled()) {
        GTEST_SKIP() << "the INDI command line tools are not installed";
    }
    const std::vector<std::string> expected = {"VelmoPilot.CCD_INFO.CCD_MAX_X=0",
                                               "VelmoPilot.CCD_INFO.CCD_MAX_Y=0",
                                               "VelmoPilot.CCD_INFO.CCD_PIXEL_SIZE_X=0",
                                               "VelmoPilot.CCD_INFO.CCD_PIXEL_SIZE_Y=0",
                                               "VelmoPilot.GUIDE.ABORT=Off",
                                               "VelmoPilot.GUIDE.DITHER=Off",
                                               "VelmoPilot.GUIDE.GUIDE=Off",
                                               "VelmoPilot.GUIDE.STOP=Off",
                                               "VelmoPilot.STATS.DEC_ERROR=0",
                                               "VelmoPilot.STATS.FPS=0",
                                               "VelmoPilot.STATS.RA_ERROR=0"};
    EXPECT_EQ(getprop("VelmoPilot.*.*", expected), expected);
}

TEST_F(RemoteChoicesTest, ChoosingTheCameraPublishesItsStateInOrder) {
    if (!toolsInstalled()) {
        GTEST_SKIP() << "the INDI command line tools are not installed";
    }
    launch();
    ASSERT_NO_FATAL_FAILURE(selectCamera());
    EXPECT_EQ(ui().cameraPopup->currentIndex(), 1);
    EXPECT_TRUE(log.contains("CCD Simulator selected"));

    // CAMERA Ok, GUIDE Ok ready to start, the binnings, the sensor: one after the
    // other, as handed over.
    const auto all = observer->vectors();
    const auto camera = observer->find("setSwitchVector", "CAMERA", "Ok");
    ASSERT_TRUE(camera);
    ASSERT_GT(all.size(), *camera + 3);
    EXPECT_EQ(all[*camera].item("CCD Simulator"), "On");
    const ReceivedVector& guide = all[*camera + 1];
    EXPECT_EQ(guide.element + " " + guide.name + " " + guide.state, "setSwitchVector GUIDE Ok");
    EXPECT_EQ(guide.item("GUIDE"), "Off");
    EXPECT_EQ(guide.item("ABORT"), "On");
    const ReceivedVector& binning = all[*camera + 2];
    EXPECT_EQ(binning.element + " " + binning.name + " " + binning.state,
              "defSwitchVector BINNING Ok");
    EXPECT_EQ(binning.itemNames(), (std::vector<std::string>{"Binning 1 x 1", "Binning 2 x 2"}));
    EXPECT_EQ(binning.item("Binning 1 x 1"), "On");
    const ReceivedVector& ccd = all[*camera + 3];
    EXPECT_EQ(ccd.element + " " + ccd.name + " " + ccd.state, "setNumberVector CCD_INFO Ok");
    const auto sensor = interface->cameraController()->device()->resolution();
    EXPECT_EQ(ccd.item("CCD_MAX_X"), std::to_string(sensor.width));
    EXPECT_EQ(ccd.item("CCD_MAX_Y"), std::to_string(sensor.height));
    EXPECT_EQ(ccd.item("CCD_PIXEL_SIZE_X"), "4.54");
    EXPECT_EQ(ccd.item("CCD_PIXEL_SIZE_Y"), "4.54");

    // The binning and the guide output, chosen by their titles.
    size_t before = observer->vectors().size();
    ASSERT_EQ(setprop("VelmoPilot.BINNING.Binning 2 x 2=On"), 0);
    const auto binned =
        observer->runUntilVector(loop(), "setSwitchVector", "BINNING", "Ok", before);
    ASSERT_TRUE(binned);
    EXPECT_EQ(observer->vectors()[*binned].item("Binning 2 x 2"), "On");
    EXPECT_EQ(ui().binningPopup->currentIndex(), 1);
    EXPECT_TRUE(log.contains("Binning 2 x 2 selected"));

    before = observer->vectors().size();
    ASSERT_EQ(setprop("VelmoPilot.GUIDER.CCD Simulator=On"), 0);
    const auto guider = observer->runUntilVector(loop(), "setSwitchVector", "GUIDER", "Ok", before);
    ASSERT_TRUE(guider);
    EXPECT_EQ(observer->vectors()[*guider].item("CCD Simulator"), "On");
    EXPECT_TRUE(interface->guiderController()->guiderConnected());
}

TEST_F(RemoteChoicesTest, ChoosingNoCameraPublishesEverythingIdle) {
    if (!toolsInstalled()) {
        GTEST_SKIP() << "the INDI command line tools are not installed";
    }
    launch();
    ASSERT_NO_FATAL_FAILURE(selectCamera());
    const size_t before = observer->vectors().size();
    ASSERT_EQ(setprop("VelmoPilot.CAMERA.No Camera=On"), 0);
    ASSERT_TRUE(observer->runUntilVector(loop(), "setNumberVector", "CCD_INFO", "Idle", before));
    ASSERT_TRUE(runUntilQuiet(loop()));
    EXPECT_EQ(interface->cameraController()->cameraIndex(), 0);

    // Everything handed over has arrived once this definition has.
    const auto definition = request("<getProperties version='1.7' property='CCD_INFO'/>\n",
                                    "defNumberVector", "CCD_INFO");
    ASSERT_TRUE(definition);
    const auto all = observer->vectors();
    const auto lastOf = [&](const std::string& name) -> const ReceivedVector* {
        const ReceivedVector* last = nullptr;
        for (size_t index = before; index < *definition; ++index) {
            if (all[index].name == name && all[index].element.starts_with("set")) {
                last = &all[index];
            }
        }
        return last;
    };
    const ReceivedVector* camera = lastOf("CAMERA");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->state, "Idle") << camera->text;
    EXPECT_EQ(camera->item("No Camera"), "On");
    const ReceivedVector* guide = lastOf("GUIDE");
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->state, "Idle") << guide->text;
    EXPECT_EQ(guide->item("ABORT"), "Off");
    const auto binning = observer->find("defSwitchVector", "BINNING", "Idle", before);
    ASSERT_TRUE(binning);
    EXPECT_TRUE(all[*binning].itemNames().empty()) << all[*binning].text;
    const ReceivedVector* ccd = lastOf("CCD_INFO");
    ASSERT_NE(ccd, nullptr);
    EXPECT_EQ(ccd->item("CCD_MAX_X"), "0");
}

TEST_F(RemoteChoicesTest, NamesThatAreNoTitleSelectNothingAndRepublishTheChoice) {
    if (!toolsInstalled()) {
        GTEST_SKIP() << "the INDI command line tools are not installed";
    }
    launch();
    ASSERT_NO_FATAL_FAILURE(selectCamera());
    ASSERT_EQ(setprop("VelmoPilot.GUIDER.CCD Simulator=On"), 0);
    ASSERT_TRUE(observer->runUntilVector(loop(), "setSwitchVector", "GUIDER", "Ok"));
    const auto camera = interface->cameraController()->device();

    struct Case {
        const char* property;
        const char* chosen;  // the item On before and after
    };
    for (const Case& unknown : {Case{"CAMERA", "CCD Simulator"}, Case{"BINNING", "Binning 1 x 1"},
                                Case{"GUIDER", "CCD Simulator"}}) {
        SCOPED_TRACE(unknown.property);
        log.clear();
        const auto answer =
            request(std::string("<newSwitchVector device='VelmoPilot' name='") + unknown.property +
                        "'><oneSwitch name='No such title'>On</oneSwitch>"
                        "</newSwitchVector>\n",
                    "setSwitchVector", unknown.property);
        ASSERT_TRUE(answer);
        const ReceivedVector vector = observer->vectors()[*answer];
        EXPECT_EQ(vector.state, "Ok");
        EXPECT_EQ(vector.item(unknown.chosen), "On");
        EXPECT_EQ(vector.item("No such title"), "");
        // No action ran: the camera stays chosen and connected.
        EXPECT_FALSE(log.contains("selected"));
    }
    EXPECT_EQ(interface->cameraController()->device(), camera);
    EXPECT_TRUE(interface->cameraController()->cameraConnected());
    EXPECT_EQ(ui().binningPopup->currentIndex(), 0);
    EXPECT_TRUE(interface->guiderController()->guiderConnected());
}

// Guide outputs and cameras that share a name (here the simulated camera's
// port beside a mount of its name, and a second camera of its name) are offered
// under titles that say which is which; each switch chooses its own device, and
// the name they share, as a client may have kept it, is refused with the titles
// to choose from.
TEST_F(RemoteChoicesTest, DevicesOfOneNameAreOfferedUnderTitlesThatChooseEachOne) {
    launch();
    observer = definedClient();
    ASSERT_TRUE(
        request(switchRequest("CAMERA", "CCD Simulator"), "setSwitchVector", "CAMERA", "Ok"));
    const auto simulated = interface->cameraController()->device();
    const auto guider = interface->guiderController();
    ASSERT_TRUE(observer->runUntilVector(loop(), "defSwitchVector", "GUIDER", ""));
    size_t before = observer->vectors().size();
    const auto mount = std::make_shared<FakeMount>(FakeMount::Options{.name = "CCD Simulator"});
    guider->addGuideOutput(mount);
    // The list may be defined again as the camera's port appears, before or
    // after the mount: the titles are those of the list that holds both.
    auto defined = observer->runUntilDefinition(
        loop(), "defSwitchVector", "GUIDER",
        {"None", "CCD Simulator (camera port)", "CCD Simulator (mount)"}, before);
    ASSERT_TRUE(defined);

    ASSERT_TRUE(request(switchRequest("GUIDER", "CCD Simulator (mount)"), "setSwitchVector",
                        "GUIDER", "Ok"));
    EXPECT_EQ(guider->device(), mount);
    ASSERT_TRUE(request(switchRequest("GUIDER", "CCD Simulator (camera port)"), "setSwitchVector",
                        "GUIDER", "Ok"));
    EXPECT_EQ(guider->device(), simulated);

    const auto refused =
        request(switchRequest("GUIDER", "CCD Simulator"), "setSwitchVector", "GUIDER", "Alert");
    ASSERT_TRUE(refused);
    const ReceivedVector& answer = observer->vectors()[*refused];
    EXPECT_NE(answer.text.find("names 2 guide outputs: choose"), std::string::npos) << answer.text;
    EXPECT_EQ(answer.item("CCD Simulator (camera port)"), "On");
    EXPECT_EQ(guider->device(), simulated);
    EXPECT_TRUE(log.contains("CCD Simulator (camera port)\" or \"CCD Simulator (mount)\""));

    before = observer->vectors().size();
    const auto twin = std::make_shared<FakeCamera>(FakeCameraOptions{.name = "CCD Simulator"});
    interface->cameraController()->driverNotificationDeviceAdded(nullptr, twin);
    defined =
        observer->runUntilDefinition(loop(), "defSwitchVector", "CAMERA",
                                     {"No Camera", "CCD Simulator #1", "CCD Simulator #2"}, before);
    ASSERT_TRUE(defined);
    ASSERT_TRUE(
        request(switchRequest("CAMERA", "CCD Simulator #2"), "setSwitchVector", "CAMERA", "Ok"));
    EXPECT_EQ(interface->cameraController()->device(), twin);
    ASSERT_TRUE(
        request(switchRequest("CAMERA", "CCD Simulator #1"), "setSwitchVector", "CAMERA", "Ok"));
    EXPECT_EQ(interface->cameraController()->device(), simulated);
    ASSERT_TRUE(
        request(switchRequest("CAMERA", "CCD Simulator"), "setSwitchVector", "CAMERA", "Alert"));
    EXPECT_EQ(interface->cameraController()->device(), simulated);
}

TEST_F(RemoteRequestsTest, GuideRequestsAreAnsweredBusyWhateverTheyDid) {
    if (!toolsInstalled()) {
        GTEST_SKIP() << "the INDI command line tools are not installed";
    }
    launch();
    ASSERT_NO_FATAL_FAILURE(selectCamera());
    const auto controller = interface->cameraController();
    const size_t before = observer->vectors().size();
    controller->previewAction();
    ASSERT_TRUE(observer->runUntilVector(loop(), "setSwitchVector", "GUIDE", "Ok", before));
    ASSERT_TRUE(controller->capturing());

    // Another device's name, STOP during preview, a name GUIDE does not know,
    // nothing On: the loop goes on, and each is answered Busy; then the vector
    // says again what runs, a preview.
    for (const std::string& xml :
         {guideRequest("STOP", "", "X"), guideRequest("FOO"),
          std::string("<newSwitchVector device='VelmoPilot' name='GUIDE'>"
                      "<oneSwitch name='GUIDE'>Off</oneSwitch></newSwitchVector>\n")}) {
        SCOPED_TRACE(xml);
        const auto answer = request(xml, "setSwitchVector", "GUIDE", "Busy");
        ASSERT_TRUE(answer);
        EXPECT_EQ(observer->vectors()[*answer].item("GUIDE"), "Off");
        const auto after =
            observer->runUntilVector(loop(), "setSwitchVector", "GUIDE", "", *answer + 1);
        ASSERT_TRUE(after);
        EXPECT_EQ(observer->vectors()[*after].state, "Ok");
        EXPECT_EQ(observer->vectors()[*after].item("GUIDE"), "Off");
        EXPECT_EQ(observer->vectors()[*after].item("ABORT"), "Off");
        EXPECT_TRUE(controller->capturing());
    }

    // SUSPEND and RESUME are not defined, so the standard tool refuses them.
    EXPECT_NE(setprop("VelmoPilot.GUIDE.SUSPEND=On", 1), 0);
    EXPECT_FALSE(controller->suspended());

    // ABORT ends the loop.
    ASSERT_TRUE(request(guideRequest("ABORT"), "setSwitchVector", "GUIDE", "Busy"));
    EXPECT_TRUE(log.contains("Aborted"));
    EXPECT_TRUE(runQueuesUntil(loop(), [&] { return !controller->capturing(); }));

    // With nothing running, a request that changes nothing leaves no Busy
    // behind: the vector says at once that nothing runs.
    for (const char* name : {"STOP", "RESUME", "DITHER"}) {
        SCOPED_TRACE(name);
        const auto answer = request(guideRequest(name), "setSwitchVector", "GUIDE", "Busy");
        ASSERT_TRUE(answer);
        const auto after =
            observer->runUntilVector(loop(), "setSwitchVector", "GUIDE", "", *answer + 1);
        ASSERT_TRUE(after);
        EXPECT_EQ(observer->vectors()[*after].state, "Ok");
        EXPECT_EQ(observer->vectors()[*after].item("GUIDE"), "Off");
        EXPECT_EQ(observer->vectors()[*after].item("ABORT"), "On");
        EXPECT_FALSE(controller->capturing());
    }
}

TEST_F(RemoteRequestsTest, GuideIsRefusedWithAlertWhereTheWindowsGuideButtonIsDisabled) {
    if (!toolsInstalled()) {
        GTEST_SKIP() << "the INDI command line tools are not installed";
    }
    launch();
    ASSERT_NO_FATAL_FAILURE(selectCamera());
    ASSERT_EQ(setprop("VelmoPilot.GUIDER.CCD Simulator=On"), 0);
    ASSERT_TRUE(observer->runUntilVector(loop(), "setSwitchVector", "GUIDER", "Ok"));
    const auto controller = interface->cameraController();
    const auto calibration = interface->calibration();
    size_t before = observer->vectors().size();
    controller->previewAction();
    ASSERT_TRUE(observer->runUntilVector(loop(), "setSwitchVector", "GUIDE", "Ok", before));

    // First without a calibration, then calibrated but with no star picked.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "Guide refused: no calibration"},
        {"1", "Guide refused: no guide star selected"},
    };
    for (const auto& [speed, message] : cases) {
        SCOPED_TRACE(message);
        ui().raSpeed->setText(speed);
        calibration->updated();
        ASSERT_FALSE(ui().guideMenu->isEnabled());
        const auto answer = request(guideRequest("GUIDE"), "setSwitchVector", "GUIDE", "Alert");
        ASSERT_TRUE(answer);
        const ReceivedVector& refusal = observer->vectors()[*answer];
        EXPECT_NE(refusal.text.find(std::string(" message='") + message + "'>"), std::string::npos)
            << refusal.text;
        EXPECT_EQ(refusal.item("GUIDE"), "Off");
        EXPECT_FALSE(calibration->isGuiding());
        EXPECT_EQ(ui().statusText->text().toStdString(), message);
        // The loop previews on, and a star click is still taken.
        EXPECT_TRUE(controller->capturing());
        EXPECT_EQ(ui().guideButton->selectedSegment(), 0);
    }
}

TEST_F(RemoteRequestsTest, SuspendHoldsTheLoopAndResumeGoesOnOnlyWhileCapturing) {
    if (!toolsInstalled()) {
        GTEST_SKIP() << "the INDI command line tools are not installed";
    }
    launch();
    ASSERT_NO_FATAL_FAILURE(selectCamera());
    const auto controller = interface->cameraController();
    const auto image = interface->imageController();

    // Suspended before the loop runs, RESUME starts nothing. The request's device
    // name is not compared.
    ASSERT_TRUE(request(guideRequest("SUSPEND", "", "X"), "setSwitchVector", "GUIDE", "Busy"));
    EXPECT_EQ(controller->suspended(), "Suspended over INDI server");
    ASSERT_TRUE(request(guideRequest("RESUME"), "setSwitchVector", "GUIDE", "Busy"));
    EXPECT_FALSE(controller->suspended());
    ASSERT_TRUE(runUntilQuiet(loop()));
    EXPECT_FALSE(controller->capturing());
    EXPECT_EQ(image->current(), nullptr);

    // While previewing: the message is shown, and the loop stops at its next start.
    controller->previewAction();
    ASSERT_TRUE(runQueuesUntil(loop(), [&] { return image->current() != nullptr; }));
    ASSERT_TRUE(request(guideRequest("SUSPEND", " message='Meridian flip'"), "setSwitchVector",
                        "GUIDE", "Busy"));
    EXPECT_EQ(controller->suspended(), "Meridian flip");
    // Shown once the text before it has been held.
    passStatusHold(loop());
    EXPECT_EQ(ui().statusText->text().toStdString(), "Meridian flip");
    // Held: nothing is left in flight, and the loop still counts as capturing.
    ASSERT_TRUE(runUntilQuiet(loop()));
    const auto held = image->current();
    EXPECT_TRUE(controller->capturing());

    // RESUME: the loop goes on.
    ASSERT_TRUE(request(guideRequest("RESUME"), "setSwitchVector", "GUIDE", "Busy"));
    EXPECT_TRUE(runQueuesUntil(loop(), [&] { return image->current() != held; }));
    EXPECT_FALSE(controller->suspended());

    ASSERT_TRUE(request(guideRequest("ABORT"), "setSwitchVector", "GUIDE", "Busy"));
    EXPECT_TRUE(runQueuesUntil(loop(), [&] { return !controller->capturing(); }));
}

TEST_F(RemotePropertiesTest, ReadOnlyAndUnknownPropertiesGetNoAnswer) {
    launch();
    observer = definedClient();
    // The getProperties after them is answered after they were handled.
    ASSERT_TRUE(observer->send(
        "<newNumberVector device='VelmoPilot' name='STATS'><oneNumber name='FPS'>5</oneNumber>"
        "</newNumberVector>"
        "<newSwitchVector device='VelmoPilot' name='NOPE'><oneSwitch name='A'>On</oneSwitch>"
        "</newSwitchVector>"
        "<getProperties version='1.7' device='VelmoPilot' property='STATS'/>\n"));
    const size_t before = observer->vectors().size();
    const auto answer = observer->runUntilVector(loop(), "defNumberVector", "STATS", "", before);
    ASSERT_TRUE(answer);
    EXPECT_EQ(observer->vectors()[*answer].item("FPS"), "0");
    // The switch request went to the main queue: once it has run, a second
    // answer shows that it sent nothing before.
    loop().runPending();
    ASSERT_TRUE(observer->send("<getProperties version='1.7' property='CCD_INFO'/>\n"));
    ASSERT_TRUE(observer->runUntilVector(loop(), "defNumberVector", "CCD_INFO", "", *answer));
    for (size_t index = before; index < observer->vectors().size(); ++index) {
        EXPECT_EQ(observer->vectors()[index].element, "defNumberVector")
            << observer->vectors()[index].text;
    }
}

TEST_F(RemoteChoicesTest, AMountChosenAsGuideOutputIsPublishedOkOnceConnected) {
    if (!toolsInstalled()) {
        GTEST_SKIP() << "the INDI command line tools are not installed";
    }
    launch();
    observer = definedClient();
    size_t before = observer->vectors().size();
    interface->guiderController()->addGuideOutput(std::make_shared<SITelescope>());
    const auto defined = observer->runUntilVector(loop(), "defSwitchVector", "GUIDER", "", before);
    ASSERT_TRUE(defined);
    EXPECT_EQ(observer->vectors()[*defined].itemNames().back(), "Telescope Simulator");

    before = observer->vectors().size();
    ASSERT_EQ(setprop("VelmoPilot.GUIDER.Telescope Simulator=On"), 0);
    const auto chosen = observer->runUntilVector(loop(), "setSwitchVector", "GUIDER", "Ok", before);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(observer->vectors()[*chosen].item("Telescope Simulator"), "On");
    EXPECT_TRUE(interface->guiderController()->guiderConnected());
}

TEST_F(RemotePropertiesTest, StatisticsFromAnyThreadArriveInTheOrderMade) {
    observer = definedClient();
    const size_t before = observer->vectors().size();
    VPServer& server = *interface->indiServer();
    constexpr int kUpdates = 200;
    TestThread frameRates([&server] {
        for (int update = 1; update <= kUpdates; ++update) {
            server.setFPS(update);
        }
    });
    for (int update = 1; update <= kUpdates; ++update) {
        server.setError(update, update / 2.0);
    }
    frameRates.join("the frame rates from another thread did not return");
    ASSERT_TRUE(observer->runUntilReceived(loop(), before + 2 * kUpdates));
    const auto all = observer->vectors();
    // Each text holds the model as it was made: neither value ever goes back.
    double fps = 0;
    double ra = 0;
    for (size_t index = before; index < all.size(); ++index) {
        ASSERT_EQ(all[index].name, "STATS");
        const double nextFps = std::stod(all[index].item("FPS"));
        const double nextRa = std::stod(all[index].item("RA_ERROR"));
        EXPECT_GE(nextFps, fps);
        EXPECT_GE(nextRa, ra);
        fps = nextFps;
        ra = nextRa;
    }
    EXPECT_EQ(all.back().item("FPS"), std::to_string(kUpdates));
    EXPECT_EQ(all.back().item("RA_ERROR"), std::to_string(kUpdates));
    EXPECT_EQ(all.back().item("DEC_ERROR"), std::to_string(kUpdates / 2));
}
