// The camera list: cameras reported by drivers, kept in lockstep with the pop-up.
#include "tests/guiding/CameraControllerFixture.h"

using Titles = std::vector<std::string>;

namespace {

std::shared_ptr<FakeCamera> camera(const std::string& name) {
    FakeCameraOptions options;
    options.name = name;
    return std::make_shared<FakeCamera>(options);
}

}  // namespace

TEST_F(CameraControllerTest, DriversReportCamerasThatAreListedUnselected) {
    const auto first = camera("Fake Camera");
    start({first});

    EXPECT_EQ(popupTitles(cameraPopup), (Titles{"No Camera", "Fake Camera"}));
    EXPECT_EQ(cameraPopup.currentIndex(), 0);
    EXPECT_EQ(controller->device(), nullptr);
    EXPECT_EQ(first->connects, 0);
    EXPECT_EQ(log.lines(), (Titles{"No Camera selected", "Fake Camera detected"}));
    EXPECT_EQ(popupTitles(durationCombo),
              (Titles{"0.001", "0.01", "0.05", "0.1", "0.25", "0.5", "1", "2", "5", "10"}));

    // The same object reported again adds nothing.
    driver->plug(first);
    run();
    EXPECT_EQ(popupTitles(cameraPopup), (Titles{"No Camera", "Fake Camera"}));
    EXPECT_EQ(controller->devices().size(), 1u);
}

TEST_F(CameraControllerTest, AddedAndRemovedCamerasShowTheirStatusAndRepublishTheList) {
    start();
    const auto second = camera("Second");
    driver->plug(second);
    run();
    driver->unplug(second);
    run();

    EXPECT_EQ(popupTitles(cameraPopup), (Titles{"No Camera"}));
    EXPECT_EQ(log.lines(), (Titles{"No Camera selected", "Second detected", "Second removed"}));
    EXPECT_EQ(std::count(server->calls.begin(), server->calls.end(), "defCamera"), 2);
}

TEST_F(CameraControllerTest, RemovingTheSelectedConnectedCameraEndsItsSelection) {
    const auto fake = camera("Fake Camera");
    start({fake});
    select(1);
    ASSERT_TRUE(controller->cameraConnected());
    log.clear();

    driver->unplug(fake);
    run();

    // The selection ends once, at the removal; the disconnection follows.
    EXPECT_EQ(log.lines(),
              (Titles{"No Camera selected", "Fake Camera removed", "Fake Camera disconnected"}));
    EXPECT_EQ(popupTitles(cameraPopup), (Titles{"No Camera"}));
    EXPECT_EQ(cameraPopup.currentIndex(), 0);
    EXPECT_EQ(controller->device(), nullptr);
    EXPECT_FALSE(controller->cameraConnected());
    EXPECT_FALSE(controller->capturing());
    // Removal drops the camera without disconnecting it: it is gone already.
    EXPECT_EQ(fake->disconnects, 0);
}

TEST_F(CameraControllerTest, CamerasWithEqualNamesAreRemovedByIdentity) {
    const auto first = camera("Twin");
    const auto second = camera("Twin");
    const auto third = camera("Other");
    start({first, second, third});
    select(3);
    ASSERT_EQ(controller->device(), third);

    driver->unplug(second);
    run();

    EXPECT_EQ(controller->devices(), (std::vector<std::shared_ptr<PXCamera>>{first, third}));
    EXPECT_EQ(popupTitles(cameraPopup), (Titles{"No Camera", "Twin", "Other"}));
    // The selection follows its entry, which moved up by one.
    EXPECT_EQ(cameraPopup.currentIndex(), 2);
    EXPECT_EQ(controller->cameraIndex(), 2);
    EXPECT_EQ(controller->device(), third);

    // Each entry still selects its own camera.
    select(1);
    EXPECT_EQ(controller->device(), first);
    EXPECT_EQ(first->connects, 1);
    EXPECT_EQ(second->connects, 0);
}

// Two identical cameras: each entry carries its number and selects its own
// camera; the settings stay under the name the cameras share, whatever their
// entries are titled; an entry alone again is the name, and the selection
// stays on its camera through every retitling.
TEST_F(CameraControllerTest, CamerasOfOneNameAreNumberedAndEachEntrySelectsItsOwn) {
    const auto first = camera("Twin");
    const auto second = camera("Twin");
    environment.settings().setString("Twin.binning", "Binning 2 x 2");
    start({first, second});
    EXPECT_EQ(popupTitles(cameraPopup), (Titles{"No Camera", "Twin #1", "Twin #2"}));
    EXPECT_EQ(controller->titlesNamed("Twin"), (Titles{"Twin #1", "Twin #2"}));

    select(2);
    EXPECT_EQ(controller->device(), second);
    EXPECT_EQ(controller->cameraTitle(), "Twin #2");
    EXPECT_TRUE(log.contains("Twin #2 selected"));
    EXPECT_EQ(binningPopup.currentIndex(), 1);
    durationCombo.setEditText("2");
    controller->durationChanged();
    EXPECT_EQ(environment.settings().stringForKey("Twin.duration", ""), "2");
    select(1);
    EXPECT_EQ(controller->device(), first);
    EXPECT_EQ(durationCombo.currentText().toStdString(), "2");
    EXPECT_EQ(second->connects, 1);

    // The first goes: the second is the name alone, still selected, not connected again.
    select(2);
    driver->unplug(first);
    run();
    EXPECT_EQ(popupTitles(cameraPopup), (Titles{"No Camera", "Twin"}));
    EXPECT_EQ(cameraPopup.currentIndex(), 1);
    EXPECT_EQ(controller->cameraTitle(), "Twin");
    EXPECT_EQ(controller->device(), second);
    EXPECT_EQ(second->connects, 2);
    // It comes back under the number free, and the second keeps its own.
    driver->plug(first);
    run();
    EXPECT_EQ(popupTitles(cameraPopup), (Titles{"No Camera", "Twin #2", "Twin #1"}));
    EXPECT_EQ(controller->cameraTitle(), "Twin #2");
    EXPECT_EQ(controller->device(), second);
    EXPECT_EQ(server->calls.back(), "defCamera");
}

TEST_F(CameraControllerTest, RemovalOfAnUnknownCameraChangesNothing) {
    start({camera("Fake Camera")});
    log.clear();
    server->calls.clear();

    driver->unplug(camera("Stranger"));
    run();

    EXPECT_EQ(popupTitles(cameraPopup), (Titles{"No Camera", "Fake Camera"}));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(server->calls.empty());
}

TEST_F(CameraControllerTest, DeviceAndDriverTextsAreShownAsTheyAre) {
    start({camera("Fake Camera")});
    const std::string text = "100% done %@ %d %s %n <b>bold</b>";

    driver->say(text);
    run();
    passStatusHold();
    EXPECT_EQ(statusText.text().toStdString(), text);

    select(1);
    const auto fake = std::dynamic_pointer_cast<FakeCamera>(controller->device());
    // A message that is no error leaves the light as it is.
    controller->deviceNotification(fake, false, "Cooling %d");
    run();
    passStatusHold();
    EXPECT_EQ(statusText.text().toStdString(), "Cooling %d");
    EXPECT_EQ(statusImage.status(), PXStatusLight::Available);

    controller->deviceNotification(fake, true, "Failed to read pixels %s");
    run();
    passStatusHold();
    EXPECT_EQ(statusText.text().toStdString(), "Failed to read pixels %s");
    EXPECT_EQ(statusImage.status(), PXStatusLight::None);
    EXPECT_FALSE(controller->capturing());
    // The camera stays selected.
    EXPECT_EQ(controller->device(), fake);
}

TEST_F(CameraControllerTest, CameraNamesAreNeverUsedAsFormats) {
    start({camera("%s%n%@ %d")});
    select(1);
    passStatusHold();
    EXPECT_EQ(statusText.text().toStdString(), "%s%n%@ %d connected");
    EXPECT_EQ(popupTitles(binningPopup), (Titles{"Binning 1 x 1", "Binning 2 x 2"}));
}
