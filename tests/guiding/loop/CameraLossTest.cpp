// The selected camera lost to an unplug, or given up for another while the loop
// runs: nothing of it may linger in the controller's state afterwards.
#include "tests/guiding/loop/LoopFixture.h"

namespace {

// A camera with a guide port, gain and gamma: every flag a selection can set.
std::shared_ptr<FakeCamera> fullCamera(const std::string& name) {
    FakeCameraOptions options;
    options.name = name;
    options.guidePort = true;
    options.gain = FakeControlReport{true, 10, 0, 100};
    options.gamma = FakeControlReport{true, 20, 1, 100};
    return std::make_shared<FakeCamera>(options);
}

enum class Loop { idle, preview, calibrating };

struct UnplugCase {
    int selected;  // pop-up entry of the camera unplugged, of three
    Loop loop;
};

std::ostream& operator<<(std::ostream& out, const UnplugCase& c) {
    return out << "entry " << c.selected << ", loop " << static_cast<int>(c.loop);
}

}  // namespace

class CameraLossTest : public LoopTest {
  protected:
    void startLoop(Loop loop) {
        if (loop == Loop::preview) {
            controller->previewAction();
        } else if (loop == Loop::calibrating) {
            controller->calibrateAction();
        }
        settle();
        ASSERT_EQ(controller->capturing(), loop != Loop::idle);
    }

    // No camera selected, and nothing left of the one that was.
    void expectNoCamera() {
        EXPECT_EQ(controller->device(), nullptr);
        EXPECT_EQ(cameraPopup.currentIndex(), 0);
        EXPECT_EQ(controller->cameraIndex(), 0);
        EXPECT_EQ(controller->cameraTitle(), "No Camera");
        EXPECT_FALSE(controller->cameraConnected());
        EXPECT_FALSE(controller->gainEnabled());
        EXPECT_FALSE(controller->gammaEnabled());
        EXPECT_FALSE(controller->capturing());
        EXPECT_TRUE(cameraPopup.isEnabled());
        EXPECT_EQ(calibration()->modes(), VPGuidingModes{});
        EXPECT_TRUE(guider->devices().empty());
    }
};

class CameraUnplugTest : public CameraLossTest, public testing::WithParamInterface<UnplugCase> {};

TEST_P(CameraUnplugTest, UnpluggingTheSelectedCameraLeavesNoStaleFlagOrIndex) {
    const UnplugCase c = GetParam();
    const std::vector<std::shared_ptr<FakeCamera>> cameras = {
        fullCamera("First"), fullCamera("Second"), fullCamera("Third")};
    start(cameras);
    select(c.selected);
    const auto lost = cameras[static_cast<size_t>(c.selected - 1)];
    ASSERT_TRUE(controller->gainEnabled() && controller->gammaEnabled());
    ASSERT_EQ(guider->devices(), (std::vector<std::shared_ptr<PXDevice>>{lost}));
    startLoop(c.loop);

    driver->unplug(lost);
    settle();

    expectNoCamera();
    EXPECT_EQ(controller->devices().size(), 2u);
    // Each entry left selects its own camera, at its new index.
    for (int entry = 1; entry <= 2; ++entry) {
        select(entry);
        const auto camera = controller->devices()[static_cast<size_t>(entry - 1)];
        EXPECT_NE(camera, lost);
        EXPECT_EQ(controller->device(), camera);
        EXPECT_EQ(controller->cameraIndex(), entry);
        EXPECT_EQ(controller->cameraTitle(), camera->name());
        EXPECT_TRUE(controller->cameraConnected());
    }
    // Nothing more was asked of the camera that is gone.
    EXPECT_EQ(lost->disconnects, 0);
    EXPECT_EQ(lost->exposures.size(), c.loop == Loop::idle ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraUnplugTest,
                         testing::Values(UnplugCase{1, Loop::idle}, UnplugCase{2, Loop::idle},
                                         UnplugCase{3, Loop::idle}, UnplugCase{2, Loop::preview},
                                         UnplugCase{3, Loop::calibrating}));

// The removal posts the handling of the camera's disconnection; a camera chosen
// before that runs (by the user, or by an INDI client) keeps its selection.
TEST_F(CameraLossTest, ACameraChosenRightAfterTheRemovalKeepsItsSelection) {
    const auto first = fullCamera("First");
    const auto second = fullCamera("Second");
    start({first, second});
    select(1);
    log.clear();

    driver->unplug(first);
    runOnMainQueue([this] {
        cameraPopup.setCurrentIndex(1);
        controller->cameraSelected();
    });
    settle();

    EXPECT_EQ(controller->device(), second);
    EXPECT_EQ(cameraPopup.currentIndex(), 1);
    EXPECT_EQ(controller->cameraIndex(), 1);
    EXPECT_TRUE(controller->cameraConnected());
    EXPECT_TRUE(controller->gainEnabled());
    EXPECT_FALSE(controller->abortRequested());
    EXPECT_EQ(second->disconnects, 0);
    EXPECT_EQ(guider->devices(), (std::vector<std::shared_ptr<PXDevice>>{second}));
    // The lost camera's disconnection is still shown.
    EXPECT_TRUE(log.contains("First disconnected"));
}

// The camera let go never sends the frame the loop waits for (or it is dropped),
// so the loop ends with the selection, and the new camera starts no exposure of
// its own until asked.
TEST_F(CameraLossTest, SelectingAnotherCameraWhileOneIsCapturingAbortsTheLoop) {
    struct Case {
        Loop loop;
        bool frameSent;  // the first camera's frame is on its way at the switch
    };
    const Case cases[] = {
        {Loop::preview, false},
        {Loop::preview, true},
        {Loop::calibrating, false},
        {Loop::calibrating, true},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "loop " << static_cast<int>(c.loop) << ", frame sent " << c.frameSent);
        const auto first = fullCamera("First");
        const auto second = fullCamera("Second");
        driver->plug(first);
        driver->plug(second);
        run();
        select(cameraPopup.count() - 2);
        startLoop(c.loop);
        const int painted = graphs->painted;
        if (c.frameSent) {
            first->deliver(starFrame(64, 48, {{32, 24}}));
        }

        // The INDI device's CAMERA switch selects while the pop-up is disabled.
        select(cameraPopup.count() - 1);
        settle();

        EXPECT_EQ(controller->device(), second);
        EXPECT_TRUE(controller->cameraConnected());
        EXPECT_FALSE(controller->capturing());
        EXPECT_TRUE(cameraPopup.isEnabled());
        EXPECT_EQ(calibration()->modes(), VPGuidingModes{});
        EXPECT_TRUE(second->exposures.empty());
        EXPECT_EQ(graphs->painted, painted);
        EXPECT_EQ(first->disconnects, 1);

        // The new camera's loop starts when asked.
        controller->previewAction();
        settle();
        EXPECT_TRUE(controller->capturing());
        EXPECT_EQ(second->exposures.size(), 1u);
        controller->abort();
        settle();
        driver->unplug(first);
        driver->unplug(second);
        settle();
    }
}

// A camera may report, after its disconnection, the end of an exposure it took
// before, and by the time that report reaches the main queue the same camera may
// have been chosen again (quickly, through the INDI device's CAMERA switch) and
// Preview pressed. What that ended connection reports is no loop's: its frame is
// neither shown nor taken for the new exposure's end, its error, which still ends
// the loop as any device's error does, does not end the new exposure, and its
// disconnection leaves the new connection selected: no second exposure starts
// while that one runs, and its own frame carries the loop on.
TEST_F(CameraLossTest, TheEndOfAnExposureOfAnEndedConnectionIsNotTheNewConnections) {
    struct Case {
        const char* name;
        // The late report, through the delegate of the ended connection.
        std::function<void(PXCameraDelegate&, const std::shared_ptr<PXCamera>&)> report;
    };
    const Case cases[] = {
        {"frame",
         [](PXCameraDelegate& delegate, const std::shared_ptr<PXCamera>& camera) {
             delegate.cameraNotificationImage(camera, starFrame(64, 48, {{32, 24}}));
         }},
        {"unreadable frame",
         [](PXCameraDelegate& delegate, const std::shared_ptr<PXCamera>& camera) {
             delegate.cameraNotificationError(
                 camera, unreadableFrameMessage(camera->name(), "no frame came from the camera"),
                 PXExposureEnded::yes);
         }},
        {"disconnection",
         [](PXCameraDelegate& delegate, const std::shared_ptr<PXCamera>& camera) {
             delegate.cameraNotificationConnected(camera, false);
         }},
    };
    start();
    durationCombo.setEditText("0.5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto camera = std::make_shared<FakeCamera>();
        driver->plug(camera);
        run();
        const int entry = cameraPopup.count() - 1;
        select(entry);
        const int painted = graphs->painted;
        controller->previewAction();
        settle();
        ASSERT_EQ(camera->exposures.size(), 1u);
        // The camera's thread has taken the end of that exposure, with the delegate
        // of its connection, and reports it only after the camera has been given up
        // and chosen again, and Preview pressed.
        const auto taken = camera->currentDelegate();
        ASSERT_NE(taken, nullptr);
        cameraPopup.setCurrentIndex(0);
        controller->cameraSelected();
        cameraPopup.setCurrentIndex(entry);
        controller->cameraSelected();
        settle();
        ASSERT_EQ(controller->device(), camera);
        ASSERT_TRUE(controller->cameraConnected());
        controller->previewAction();
        settle();
        ASSERT_EQ(camera->exposures.size(), 2u);

        c.report(*taken, camera);
        settle();
        controller->previewAction();
        settle();
        EXPECT_EQ(camera->exposures.size(), 2u) << "an exposure started while one runs";
        EXPECT_EQ(graphs->painted, painted) << "the ended connection's frame was processed";
        EXPECT_TRUE(controller->capturing());
        EXPECT_EQ(controller->device(), camera);
        EXPECT_TRUE(controller->cameraConnected());

        // The new exposure's own frame carries the loop on.
        camera->deliver(starFrame(64, 48, {{32, 24}}));
        settle();
        EXPECT_EQ(graphs->painted, painted + 1);
        EXPECT_EQ(camera->exposures.size(), 3u);
        controller->abort();
        settle();
        driver->unplug(camera);
        settle();
    }
}
