// The capture loop guiding through the sibling telescope application's guide
// client: its CAN_GUIDE Ok reports come on the INDI client's thread and may only
// end a pulse of the client's own.
#include <string>
#include <vector>

#include "indi/devices/VMClient.h"
#include "tests/guiding/loop/LoopFixture.h"
#include "tests/indi/devices/FakeINDIDevice.h"
#include "tests/testsupport/TestThread.h"

class VelmoMountLoopTest : public LoopTest {
  protected:
    void SetUp() override {
        camera = startWith();
        vm->setGuiderController(guider);
        fromServer([this] { vm->defined(canGuide); });
        selectGuider(vm);
        settle();
        ASSERT_TRUE(guider->guiderConnected());
        guiderPanel.panel.show();
        guiderPanel.pulse.setDoubleValue(0.5);
    }

    // A report of the INDI server, on a thread of its own as the client's parser
    // runs; then the main queue runs what it posted.
    template <class Report>
    void fromServer(Report report) {
        TestThread parser(report);
        parser.join("the report from the server did not return");
        settle();
    }
    void reportOk() {
        fromServer([this] { vm->updated(canGuide); });
    }

    // A preview frame with the up button held: the pulse goes to VelmoMount and
    // the loop waits for its acknowledgement.
    void pulseThroughVelmoMount() {
        guider->slewUp(true);
        deliverFrame(*camera);
        guider->slewUp(false);
        EXPECT_EQ(sibling.sent(), std::vector<std::string>{"GUIDE RA=0 DEC=500"});
        EXPECT_EQ(camera->exposuresInFlight(), 0);
    }

    void chooseNoOutput() {
        guiderPanel.popup.setCurrentIndex(0);
        guider->guiderSelected();
        settle();
    }

    std::shared_ptr<FakeCamera> camera;
    FakeINDIDevice sibling{"VelmoMount"};
    std::shared_ptr<INDIItem> canGuide = sibling.light("CAN_GUIDE.CAN_GUIDE", INDIState::OK);
    std::shared_ptr<VMClient> vm = std::make_shared<VMClient>();
};

TEST_F(VelmoMountLoopTest, AnOkStartsAnExposureOnlyToEndAPulseOfItsOwn) {
    // Idle: the loop does not begin.
    reportOk();
    EXPECT_TRUE(camera->exposures.empty());
    EXPECT_FALSE(controller->capturing());

    controller->previewAction();
    settle();
    // During the exposure, with no pulse outstanding.
    reportOk();
    EXPECT_EQ(camera->exposures.size(), 1u);

    pulseThroughVelmoMount();
    reportOk();
    EXPECT_EQ(camera->exposures.size(), 2u);
    // A second Ok for the same pulse.
    reportOk();
    EXPECT_EQ(camera->exposures.size(), 2u);
    EXPECT_EQ(camera->mostExposuresInFlight(), 1);
    EXPECT_TRUE(controller->capturing());
}

TEST_F(VelmoMountLoopTest, AnOkAfterAnotherOutputWasChosenStartsNothing) {
    controller->previewAction();
    settle();
    pulseThroughVelmoMount();
    // Let go of mid-pulse: the loop stops without the acknowledgement.
    chooseNoOutput();
    EXPECT_FALSE(controller->capturing());

    controller->previewAction();
    settle();
    reportOk();
    EXPECT_EQ(camera->exposures.size(), 2u);
    EXPECT_EQ(camera->mostExposuresInFlight(), 1);
}

TEST_F(VelmoMountLoopTest, ChangingTheOutputAfterAnAcknowledgedPulseStopsTheLoop) {
    controller->previewAction();
    settle();
    pulseThroughVelmoMount();
    reportOk();
    ASSERT_EQ(camera->exposures.size(), 2u);
    log.clear();

    // The next frame is on its way when the user chooses no output: the loop
    // ends with it, and no start of the acknowledged pulse is left to restart it.
    camera->deliver(starFrame(64, 48, {{32, 24}}));
    chooseNoOutput();
    EXPECT_FALSE(controller->capturing());
    EXPECT_EQ(camera->exposures.size(), 2u);
    EXPECT_EQ(camera->exposuresInFlight(), 0);
    EXPECT_FALSE(log.contains("Exposure start ignored"));
}
