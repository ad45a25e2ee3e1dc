// Binning, duration, gain and gamma of the selected camera.
#include "tests/guiding/CameraControllerFixture.h"

using Titles = std::vector<std::string>;

namespace {

std::shared_ptr<FakeCamera> cameraWith(std::optional<FakeControlReport> gain,
                                       std::optional<FakeControlReport> gamma = std::nullopt,
                                       std::vector<PXBinning> binnings = {{1, 1}, {2, 2}}) {
    FakeCameraOptions options;
    options.gain = gain;
    options.gamma = gamma;
    options.binnings = std::move(binnings);
    return std::make_shared<FakeCamera>(options);
}

}  // namespace

// Binning index 1 is the second default entry, 2 x 2. Both choices are stored under the camera's
// name, so selecting "No Camera" and then the camera again reconnects it and reads them back.
TEST_F(CameraControllerTest, BinningAndDurationAreStoredPerCameraAndRestored) {
    const auto fake = std::make_shared<FakeCamera>();
    start({fake});
    select(1);

    // Setting the index alone does nothing; the controller only acts when binningSelected is
    // called, as the pop-up's handler would be.
    binningPopup.setCurrentIndex(1);
    controller->binningSelected();
    durationCombo.setEditText("2.5");
    controller->durationChanged();

    EXPECT_EQ(statusText.text().toStdString(), "Binning 2 x 2 selected");
    EXPECT_EQ(fake->binningsSet.back(), (PXBinning{2, 2}));
    EXPECT_EQ(controller->binningIndex(), 1);
    EXPECT_EQ(environment.settings().stringForKey("Fake Camera.binning", ""), "Binning 2 x 2");
    EXPECT_EQ(environment.settings().stringForKey("Fake Camera.duration", ""), "2.5");
    EXPECT_TRUE(log.contains("Duration changed to 2.5"));
    EXPECT_EQ(controller->fpsCount(), 0);
    EXPECT_NE(std::find(server->calls.begin(), server->calls.end(), "setBinning"),
              server->calls.end());

    // The reconnection sends the stored 2 x 2 binning to the camera again, rather than leaving it
    // at whatever the camera started with.
    select(0);
    select(1);
    EXPECT_EQ(binningPopup.currentIndex(), 1);
    EXPECT_EQ(fake->binningsSet.back(), (PXBinning{2, 2}));
    EXPECT_EQ(durationCombo.currentText().toStdString(), "2.5");
}

// "Binning 3 x 3" matches none of the default camera's two entries, so no entry is current (-1)
// and the camera is never sent a binning.
TEST_F(CameraControllerTest, StoredBinningThatNoEntryCarriesIsNotApplied) {
    environment.settings().setString("Fake Camera.binning", "Binning 3 x 3");
    const auto fake = std::make_shared<FakeCamera>();
    start({fake});
    select(1);
    EXPECT_EQ(binningPopup.currentIndex(), -1);
    EXPECT_TRUE(fake->binningsSet.empty());
}

// With an empty binning list the pop-up stays empty, yet the duration "5" stored under the
// camera's name still fills the combo.
TEST_F(CameraControllerTest, ACameraWithoutBinningsStillRestoresItsDuration) {
    environment.settings().setString("Fake Camera.duration", "5");
    const auto fake = cameraWith(std::nullopt, std::nullopt, {});
    start({fake});
    select(1);
    EXPECT_EQ(binningPopup.count(), 0);
    EXPECT_TRUE(fake->binningsSet.empty());
    EXPECT_EQ(durationCombo.currentText().toStdString(), "5");
}

// Only "No Camera" is selected, so the binning is stored under that entry's title. The server log
// is cleared first so that exactly one setBinning call is expected.
TEST_F(CameraControllerTest, BinningChosenWithoutACameraIsStoredButNotApplied) {
    start({std::make_shared<FakeCamera>()});
    binningPopup.addItem("Binning 2 x 2");
    binningPopup.setCurrentIndex(0);
    server->calls.clear();
    controller->binningSelected();
    EXPECT_EQ(environment.settings().stringForKey("No Camera.binning", ""), "Binning 2 x 2");
    EXPECT_EQ(server->calls, (Titles{"setBinning"}));
}

// The first report, with value 10, finds no stored gain, so 10 is saved and sent. After the
// setting becomes 25, the reconnection's report is overridden by 25 in the slider, the text and
// the camera.
TEST_F(CameraControllerTest, AFirstGainReportIsStoredAndLaterReportsRestoreTheStoredGain) {
    const auto fake = cameraWith(FakeControlReport{true, 10, 0, 100});
    start({fake});
    select(1);
    EXPECT_TRUE(controller->gainEnabled());
    EXPECT_EQ(environment.settings().doubleForKey("Fake Camera.gain", 0), 10);
    EXPECT_EQ(fake->gainsSet, (std::vector<double>{10}));

    environment.settings().setDouble("Fake Camera.gain", 25);
    select(0);
    select(1);
    EXPECT_EQ(gainSlider.doubleValue(), 25);
    EXPECT_EQ(fake->gainsSet.back(), 25);
    EXPECT_EQ(gainText.text(), "25");
}

TEST_F(CameraControllerTest, GainValuesAreSentExactlyAndShownToATenth) {
    struct Case {
        double value;
        const char* text;
    };
    // The text rounds to a tenth: 37.26 shows "37.3", 0.04 shows "0" and 99.95 shows "100". The
    // camera and the setting still get the exact value.
    const Case cases[] = {{37.26, "37.3"}, {100, "100"}, {0, "0"}, {0.04, "0"}, {99.95, "100"}};
    const auto fake = cameraWith(FakeControlReport{true, 10, 0, 100});
    start({fake});
    select(1);
    for (const Case& c : cases) {
        gainSlider.setDoubleValue(c.value);
        controller->gainChanged();
        EXPECT_EQ(gainText.text().toStdString(), c.text) << c.value;
        EXPECT_EQ(fake->gainsSet.back(), c.value);
        EXPECT_EQ(environment.settings().doubleForKey("Fake Camera.gain", -1), c.value);
    }
}

// With both reports disabled, slider moves reach neither camera setter. The gain text still
// follows the slider and shows "20".
TEST_F(CameraControllerTest, ACameraWithoutGainIsNeverAskedToSetIt) {
    // Reports gain and gamma disabled, as a camera without the controls may.
    const auto fake =
        cameraWith(FakeControlReport{false, 7, 0, 50}, FakeControlReport{false, 1, 1, 10});
    start({fake});
    select(1);
    gainSlider.setDoubleValue(20);
    controller->gainChanged();
    gammaSlider.setDoubleValue(2);
    controller->gammaChanged();

    EXPECT_TRUE(fake->gainsSet.empty());
    EXPECT_TRUE(fake->gammasSet.empty());
    EXPECT_FALSE(gainSlider.isEnabled());
    EXPECT_FALSE(gammaSlider.isEnabled());
    EXPECT_EQ(gainText.text(), "20");
}

// Only gain is reported, so gamma stays disabled. Enabling the slider waits for updateControls,
// not for the report itself.
TEST_F(CameraControllerTest, GainAndGammaAreEnabledSeparately) {
    const auto fake = cameraWith(FakeControlReport{true, 10, 0, 100});
    start({fake});
    select(1);
    // The reports come after the connection; the controls follow at the next update.
    EXPECT_FALSE(gainSlider.isEnabled());
    controller->updateControls();
    EXPECT_TRUE(gainSlider.isEnabled());
    EXPECT_FALSE(gammaSlider.isEnabled());
}

// Index 2 is "Plain". The gain report from withGain arrives after the selection moved away, so it
// must neither enable gain nor set Plain's gain.
TEST_F(CameraControllerTest, ALateReportOfAnotherCameraIsIgnored) {
    const auto withGain = cameraWith(FakeControlReport{true, 10, 0, 100});
    FakeCameraOptions plainOptions;
    plainOptions.name = "Plain";
    const auto plain = std::make_shared<FakeCamera>(plainOptions);
    start({withGain, plain});
    select(2);

    // A gain report of a camera that is not selected (sent before it was let go).
    controller->cameraNotificationGain(withGain, true, 30, 0, 100);
    run();

    EXPECT_FALSE(controller->gainEnabled());
    EXPECT_TRUE(plain->gainsSet.empty());
    EXPECT_FALSE(gainSlider.isEnabled());
}

TEST_F(CameraControllerTest, RemainingTimeDrivesTheProgressAndTheLight) {
    const auto fake = std::make_shared<FakeCamera>();
    start({fake});
    select(1);
    // With a maximum of 3, a remaining time of 2 is shown as the progress value 2. A time left
    // greater than zero lights partially, and zero turns the light off.
    progressIndicator.setMaxValue(3);

    controller->cameraNotificationRemainingTime(fake, 2);
    run();
    EXPECT_EQ(progressIndicator.doubleValue(), 2);
    EXPECT_EQ(statusImage.status(), PXStatusLight::PartiallyAvailable);

    controller->cameraNotificationRemainingTime(fake, 0);
    run();
    EXPECT_EQ(progressIndicator.doubleValue(), 0);
    EXPECT_EQ(statusImage.status(), PXStatusLight::Unavailable);

    // Reports faster than the main queue runs wait as one, with the latest time.
    const size_t idle = environment.loop().pendingCount();
    // Roughly two thousand reports, stepping from 3 down by 0.001. Accumulated floating-point
    // error leaves the last one near 1.001, hence the 0.002 tolerance below.
    for (double left = 3; left > 1; left -= 0.001) {
        controller->cameraNotificationRemainingTime(fake, left);
    }
    // All of them coalesce into a single pending task, which applies only the latest time when it
    // runs.
    EXPECT_EQ(environment.loop().pendingCount(), idle + 1);
    run();
    EXPECT_NEAR(progressIndicator.doubleValue(), 1, 0.002);
}
