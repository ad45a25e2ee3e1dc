// Selecting and connecting a camera, its reports, and the image scale.
#include "tests/guiding/CameraControllerFixture.h"
#include "tests/guiding/FakeMounts.h"

using Titles = std::vector<std::string>;

// Popup index 0 is the no-camera item, so index 1 is the first camera passed to start.
TEST_F(CameraControllerTest, SelectingACameraConnectsItAndRestoresItsControls) {
    environment.settings().setDouble("focalLengthText", 1000);
    const auto fake = std::make_shared<FakeCamera>();
    start({fake});
    // Cleared so that only the lines written by the selection itself are compared.
    log.clear();

    select(1);

    // The selection is logged before the connection, because the default fake reports connected
    // from inside connect.
    EXPECT_EQ(log.lines(), (Titles{"Fake Camera selected", "Fake Camera connected"}));
    EXPECT_EQ(controller->device(), fake);
    EXPECT_TRUE(controller->cameraConnected());
    EXPECT_EQ(controller->cameraTitle(), "Fake Camera");
    // These titles come from the fake's default binnings {1,1} and {2,2}.
    EXPECT_EQ(popupTitles(binningPopup), (Titles{"Binning 1 x 1", "Binning 2 x 2"}));
    EXPECT_EQ(binningPopup.currentIndex(), 0);
    // On connecting, the controller sets the first binning exactly once.
    EXPECT_EQ(fake->binningsSet, (std::vector<PXBinning>{{1, 1}}));
    EXPECT_EQ(durationCombo.currentText().toStdString(), "1");
    EXPECT_TRUE(binningPopup.isEnabled());
    EXPECT_TRUE(durationCombo.isEnabled());
    // The default fake sends no gain report, so the slider stays off.
    EXPECT_FALSE(gainSlider.isEnabled());
    EXPECT_EQ(statusImage.status(), PXStatusLight::Available);
    // The scale for the default 3.75 micron pixels with a focal length of 1000.
    EXPECT_DOUBLE_EQ(environment.settings().doubleForKey("resolution", 0), 0.7725);
}

TEST_F(CameraControllerTest, SelectingNoCameraDisconnectsAndDropsTheImageScale) {
    environment.settings().setDouble("focalLengthText", 1000);
    const auto fake = std::make_shared<FakeCamera>();
    start({fake});
    select(1);

    select(0);

    // Only one disconnect call, although the fake reports its disconnection twice.
    EXPECT_EQ(fake->disconnects, 1);
    EXPECT_EQ(controller->device(), nullptr);
    EXPECT_FALSE(controller->cameraConnected());
    EXPECT_FALSE(environment.settings().hasKey("resolution"));
    EXPECT_FALSE(binningPopup.isEnabled());
    // Without a camera, the gain and gamma controls return to their placeholder text and ranges.
    EXPECT_EQ(gainText.text(), "--");
    EXPECT_EQ(gammaText.text(), "--");
    EXPECT_EQ(gainSlider.minValue(), 0);
    EXPECT_EQ(gainSlider.maxValue(), 100);
    EXPECT_EQ(gainSlider.doubleValue(), 50);
    EXPECT_EQ(gammaSlider.minValue(), 1);
    EXPECT_EQ(gammaSlider.doubleValue(), 50);
    EXPECT_EQ(statusImage.status(), PXStatusLight::None);
    // The status line is read only after passStatusHold, so the disconnection message is expected
    // once that hold has passed.
    passStatusHold();
    EXPECT_EQ(statusText.text().toStdString(), "Fake Camera disconnected");
}

TEST_F(CameraControllerTest, ImageScaleNeedsAFocalLengthAndACameraWithAPixelSize) {
    struct Case {
        double focalLength;
        int selected;  // 1: 3.75 micron pixels; 2: pixel size unknown (0)
        std::optional<double> resolution;
    };
    // Each failing condition removes the key: a focal length of zero or below, no camera, or a
    // pixel size of 0 x 0.
    const Case cases[] = {
        {1000, 1, 0.7725},        {0, 1, std::nullopt},    {1000, 0, std::nullopt},
        {-1000, 1, std::nullopt}, {1000, 2, std::nullopt},
    };
    FakeCameraOptions unknownPixels;
    unknownPixels.name = "No Pixel Size";
    unknownPixels.pixelSize = {0, 0};
    start({std::make_shared<FakeCamera>(), std::make_shared<FakeCamera>(unknownPixels)});
    for (const Case& c : cases) {
        environment.settings().setDouble("focalLengthText", c.focalLength);
        // Seeded with 9 before each case, so a removal is seen as a removal and not as a key left
        // over from an earlier case.
        environment.settings().setDouble("resolution", 9);
        // Taken per case, so that each case on its own must publish the unit again.
        const int published = server->unitsPublished;
        // The first two cases both select index 1, so reselecting the same camera must still
        // recompute the scale from the new focal length.
        select(c.selected);
        if (c.resolution) {
            EXPECT_DOUBLE_EQ(environment.settings().doubleForKey("resolution", 0), *c.resolution);
        } else {
            // The focal length and index are streamed so that a failure shows which case it was.
            EXPECT_FALSE(environment.settings().hasKey("resolution"))
                << c.focalLength << " " << c.selected;
        }
        // The INDI device is told the unit of the errors after each change.
        EXPECT_GT(server->unitsPublished, published);
    }
}

// A camera that learns its pixel size as it opens in the background: the image
// scale follows from its connected report.
TEST_F(CameraControllerTest, TheImageScaleFollowsTheConnectedReport) {
    // A focal length is set, so that only the missing pixel size keeps the scale out until the
    // camera reports.
    environment.settings().setDouble("focalLengthText", 1000);
    FakeCameraOptions options;
    // Together these options mean connect returns without any report, and pixelSize reads 0 x 0
    // until reportConnection runs.
    options.reportsConnection = false;
    options.pixelSizeFromConnection = true;
    const auto fake = std::make_shared<FakeCamera>(options);
    start({fake});
    select(1);
    // The pixel size still reads 0 x 0, so no scale can be written yet.
    EXPECT_FALSE(environment.settings().hasKey("resolution"));

    // Marks the camera described and sends connected through the delegate it was given on
    // connecting.
    fake->reportConnection();
    run();
    EXPECT_TRUE(controller->cameraConnected());
    EXPECT_DOUBLE_EQ(environment.settings().doubleForKey("resolution", 0), 0.7725);
}

// When the selection moves from the first camera to the second, the first camera reports its
// disconnection twice, and those reports must not undo the new selection.
TEST_F(CameraControllerTest, AnotherSelectionSurvivesThePreviousCamerasDisconnectionReports) {
    FakeCameraOptions options;
    options.name = "Other";
    const auto first = std::make_shared<FakeCamera>();
    const auto second = std::make_shared<FakeCamera>(options);
    start({first, second});
    select(1);

    select(2);

    EXPECT_EQ(controller->device(), second);
    EXPECT_TRUE(controller->cameraConnected());
    EXPECT_EQ(cameraPopup.currentIndex(), 2);
    // The second camera is never disconnected by the first camera's reports.
    EXPECT_EQ(second->disconnects, 0);
}

TEST_F(CameraControllerTest, LateConnectionReportsOfThePreviousCameraLeaveTheNewSelection) {
    FakeCameraOptions slowOptions;
    slowOptions.name = "Slow";
    slowOptions.binnings = {{1, 1}, {3, 3}};
    // The slow camera never reports on its own, so the test replays its answers later.
    slowOptions.reportsConnection = false;
    const auto slow = std::make_shared<FakeCamera>(slowOptions);
    const auto chosen = std::make_shared<FakeCamera>();
    start({slow, chosen});
    select(1);
    // The delegate is captured before the switch, because its late reports belong to that first
    // connection.
    const auto slowDelegate = slow->currentDelegate();
    // The delegate exists only once connect has been called.
    ASSERT_NE(slowDelegate, nullptr);
    select(2);
    ASSERT_TRUE(controller->cameraConnected());
    log.clear();

    // The slow camera's answers to the first selection arrive only now.
    slowDelegate->cameraNotificationConnected(slow, true);
    slowDelegate->cameraNotificationConnected(slow, false);
    run();

    EXPECT_EQ(controller->device(), chosen);
    EXPECT_EQ(cameraPopup.currentIndex(), 2);
    EXPECT_TRUE(controller->cameraConnected());
    // The unexpected-disconnection test shows that losing the selected camera requests an abort,
    // but a previous camera's late report must not.
    EXPECT_FALSE(controller->abortRequested());
    EXPECT_EQ(chosen->disconnects, 0);
    // If the late connected report had been applied, the slow camera's binnings would show here as
    // "Binning 3 x 3".
    EXPECT_EQ(popupTitles(binningPopup), (Titles{"Binning 1 x 1", "Binning 2 x 2"}));
    // Only the disconnected report is logged, under the slow camera's name.
    EXPECT_EQ(log.lines(), (Titles{"Slow disconnected"}));
}

TEST_F(CameraControllerTest, AnotherSelectionDropsThePreviousCamerasControls) {
    FakeCameraOptions withGain;
    withGain.name = "With Gain";
    // Enabled, with value 10 in the range 0 to 100, so the controller enables gain for this
    // camera.
    withGain.gain = FakeControlReport{true, 10, 0, 100};
    const auto first = std::make_shared<FakeCamera>(withGain);
    const auto plain = std::make_shared<FakeCamera>();
    start({first, plain});
    select(1);
    ASSERT_TRUE(controller->gainEnabled());
    log.clear();

    select(2);
    // Moving the slider and pushing the change must not reach the plain camera, whose setGain adds
    // a test failure.
    gainSlider.setDoubleValue(20);
    controller->gainChanged();
    controller->updateControls();

    EXPECT_FALSE(controller->gainEnabled());
    EXPECT_FALSE(gainSlider.isEnabled());
    // The camera without gain reports none, and is never asked to set it.
    EXPECT_TRUE(plain->gainsSet.empty());
    // The previous camera's own reports of its disconnection are still shown.
    EXPECT_EQ(log.lines(),
              (Titles{"Fake Camera selected", "With Gain disconnected", "Fake Camera connected"}));
}

// The selected camera reports a disconnection that nobody asked for.
TEST_F(CameraControllerTest, AnUnexpectedDisconnectionDropsTheSelection) {
    const auto fake = std::make_shared<FakeCamera>();
    start({fake});
    select(1);

    fake->currentDelegate()->cameraNotificationConnected(fake, false);
    run();

    // The popup falls back to the no-camera item.
    EXPECT_EQ(cameraPopup.currentIndex(), 0);
    EXPECT_EQ(controller->device(), nullptr);
    EXPECT_FALSE(controller->cameraConnected());
    EXPECT_TRUE(controller->abortRequested());
}

TEST_F(CameraControllerTest, OnlyCamerasWithAGuidePortAreOfferedAsGuideOutputs) {
    FakeCameraOptions withPort;
    withPort.name = "Guide Camera";
    withPort.guidePort = true;
    const auto guideCamera = std::make_shared<FakeCamera>(withPort);
    const auto plain = std::make_shared<FakeCamera>();
    start({guideCamera, plain});

    // A camera without a guide port is selected first, and it must not be offered.
    select(2);
    EXPECT_TRUE(guider->devices().empty());

    select(1);
    EXPECT_EQ(guider->devices(), (std::vector<std::shared_ptr<PXDevice>>{guideCamera}));
    select(0);
    // The camera reports its disconnection twice; it is withdrawn once.
    EXPECT_TRUE(guider->devices().empty());
}

// The guide-output list itself refuses cameras without a guide port, however they
// reach it: from a camera's connection, or from a driver that reports devices.
TEST_F(CameraControllerTest, TheGuideOutputListTakesNoCameraWithoutAGuidePort) {
    FakeCameraOptions withPort;
    withPort.name = "Guide Camera";
    withPort.guidePort = true;
    const auto guideCamera = std::make_shared<FakeCamera>(withPort);
    const auto plain = std::make_shared<FakeCamera>();
    const auto mount = std::make_shared<FakeMount>(FakeMount::Options{});
    struct Case {
        std::shared_ptr<PXDevice> device;
        bool offered;
    };
    // A mount is offered: the guide-port rule applies only to cameras.
    const Case cases[] = {{plain, false}, {guideCamera, true}, {mount, true}};
    start();
    // Each case runs twice, once through the direct call and once through a driver's report.
    for (const bool byDriver : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.device->name() << (byDriver ? ", by a driver" : ""));
            if (byDriver) {
                // A null driver is passed, and run() follows so that the report is handled before
                // the list is read.
                guider->driverNotificationDeviceAdded(nullptr, c.device);
                run();
            } else {
                guider->addGuideOutput(c.device);
            }
            const auto devices = guider->devices();
            EXPECT_EQ(std::count(devices.begin(), devices.end(), c.device), c.offered ? 1 : 0);
            // Removed after each case, so that every case starts from an empty list, including the
            // cases that never added anything.
            guider->removeGuideOutput(c.device);
            EXPECT_TRUE(guider->devices().empty());
        }
    }
}
