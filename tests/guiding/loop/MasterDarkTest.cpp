// Master dark frames through the capture loop with a fake camera.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "image/FITSImage.h"
#include "support/DataDirectory.h"
#include "tests/guiding/loop/LoopFixture.h"
#include "tests/image/EndFormFiles.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/image/LibraryViewFiles.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A dark frame whose samples grow with the column, so that a window of it shows
// where it was taken.
std::shared_ptr<FITSImage> rampDark(int width, int height, uint16_t base) {
    FITSImage::Plane plane(static_cast<size_t>(width) * height);
    for (size_t index = 0; index < plane.size(); ++index) {
        plane[index] = static_cast<uint16_t>(base + index % static_cast<size_t>(width));
    }
    return FITSImage::withPixels(width, height, std::move(plane));
}

std::shared_ptr<FITSImage> flatFrame(int width, int height, uint16_t level) {
    return FITSImage::withPixels(width, height,
                                 FITSImage::Plane(static_cast<size_t>(width) * height, level));
}

}  // namespace

class MasterDarkTest : public LoopTest {
  protected:
    // Collects a master dark of ramps 10 + column (the frames alternate around it).
    void collectMasterDark(FakeCamera& camera) {
        controller->makeDarks();
        settle();
        for (int frame = 0; frame < 10; ++frame) {
            camera.deliver(rampDark(kWidth, kHeight, frame % 2 == 0 ? 9 : 11));
            settle();
        }
    }

    // Preview runs on with light frames that no dark reduces.
    void expectLightFramesUnreduced(FakeCamera& camera) {
        controller->previewAction();
        settle();
        camera.deliver(flatFrame(kWidth, kHeight, 1000));
        settle();
        ASSERT_NE(image.controller->current(), nullptr);
        EXPECT_EQ(image.controller->current()->gray()[5], 1000);
        EXPECT_TRUE(controller->capturing());
    }

    std::string storedPath(const std::string& stem) {
        return environment.settings().stringForKey(stem + ".darkFrame", "");
    }
};

TEST_F(MasterDarkTest, TenRequestedDarksMakeTheMasterThatLightFramesAreReducedBy) {
    const auto camera = startWith();
    controller->previewAction();
    settle();
    ASSERT_EQ(camera->exposuresInFlight(), 1);

    controller->makeDarks();
    settle();
    EXPECT_FALSE(durationCombo.isEnabled());
    EXPECT_FALSE(binningPopup.isEnabled());
    // The light frame in flight is not a dark: it is dropped, and the next
    // exposure is the first dark.
    camera->deliver(flatFrame(kWidth, kHeight, 5000));
    settle();
    EXPECT_EQ(controller->darkCount(), 10);
    EXPECT_EQ(camera->darkRequests, (std::vector<bool>{false, true}));

    for (int frame = 0; frame < 10; ++frame) {
        camera->deliver(rampDark(kWidth, kHeight, frame % 2 == 0 ? 9 : 11));
        settle();
        if (frame < 9) {
            EXPECT_EQ(statusLine(),
                      "Capturing dark frames - remaining counts " + std::to_string(9 - frame));
        }
    }
    EXPECT_EQ(statusLine(), "Master dark frame saved");
    EXPECT_EQ(controller->darkCount(), 0);
    EXPECT_EQ(camera->darkRequests.back(), false);
    EXPECT_TRUE(durationCombo.isEnabled());

    // The file, its key and the switch.
    const auto file = applicationDataDirectory() / "Fake Camera_0_0.5.fits";
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(storedPath("Fake Camera_0_0.5"), file.string());
    EXPECT_TRUE(useDarksMenu.isEnabled());
    EXPECT_TRUE(useDarksMenu.isChecked());
    EXPECT_EQ(environment.settings().integerForKey("useDarkFrame", -1), -1);
    // A copy is shown: showing a frame changes it, and the master is in use.
    const auto master = controller->masterDark().frame();
    ASSERT_TRUE(master);
    ASSERT_TRUE(image.controller->current());
    EXPECT_NE(image.controller->current().get(), master.get());
    EXPECT_EQ(master->gray()[5], 15);

    // A whole frame is reduced sample by sample.
    camera->deliver(flatFrame(kWidth, kHeight, 1000));
    settle();
    EXPECT_EQ(image.controller->current()->gray()[5], 1000 - 15);

    // A subframe by the window of the master that the camera's subframe covers:
    // columns 20 on, rows counted from the bottom.
    camera->setFrame({20, 8, 32, 24});
    camera->deliver(flatFrame(32, 24, 1000));
    settle();
    EXPECT_EQ(image.controller->current()->gray()[0], 1000 - 30);
}

// A dark exposure still out when its collection ends: its frame is neither
// shown nor measured as a light frame, and not collected, whether the loop
// ended with an error or an action stopped or started a collection since.
TEST_F(MasterDarkTest, TheFrameOfADarkExposureOutWhenItsCollectionEndedIsDropped) {
    struct Case {
        const char* name;
        std::function<void(FakeCamera&)> meanwhile;
        // After the frame: the loop runs, and whether its exposure is a dark.
        bool capturing;
        bool nextDark;
    };
    const Case cases[] = {
        {"another device's error ends the loop",
         [this](FakeCamera&) {
             controller->deviceNotification(std::make_shared<FakeCamera>(), true,
                                            "Focuser stalled");
         },
         false, false},
        {"the camera's error leaves the exposure out",
         [](FakeCamera& camera) { camera.failLeavingExposure("Failed to abort exposure"); }, false,
         false},
        {"Preview chosen", [this](FakeCamera&) { controller->previewAction(); }, true, false},
        {"the loop ended, then Make Darks again",
         [this](FakeCamera& camera) {
             camera.failLeavingExposure("Failed to abort exposure");
             settle();
             controller->makeDarks();
         },
         true, true},
    };
    const auto camera = startWith();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->makeDarks();
        settle();
        for (int frame = 0; frame < 3; ++frame) {
            camera->deliver(rampDark(kWidth, kHeight, 10));
            settle();
        }
        ASSERT_EQ(controller->darkCount(), 7);
        ASSERT_EQ(camera->darkRequests.back(), true);
        const int painted = graphs->painted;
        const size_t exposures = camera->exposures.size();

        log.clear();  // what this case logs, not the cases before it
        c.meanwhile(*camera);
        settle();
        camera->deliver(rampDark(kWidth, kHeight, 10));
        settle();

        EXPECT_EQ(graphs->painted, painted) << "the dark frame was measured as a light frame";
        EXPECT_TRUE(camera->pulses.empty());
        EXPECT_EQ(controller->darkCount(), c.nextDark ? 10 : 0);
        EXPECT_FALSE(controller->masterDark().frame());
        EXPECT_TRUE(log.contains("Dark frame dropped: the collection it was taken for has ended"));
        EXPECT_EQ(controller->capturing(), c.capturing);
        if (c.capturing) {
            ASSERT_EQ(camera->exposures.size(), exposures + 1);
            EXPECT_EQ(camera->darkRequests.back(), c.nextDark);
        } else {
            EXPECT_EQ(camera->exposures.size(), exposures);
        }
        controller->abort();
        settle();
        ASSERT_FALSE(controller->capturing());
        ASSERT_EQ(camera->exposuresInFlight(), 0);
    }
    EXPECT_EQ(storedPath("Fake Camera_0_0.5"), "");
}

TEST_F(MasterDarkTest, AMasterDarkThatCannotBeSavedStoresNothingAndSaysSo) {
    // The data folder cannot be made: a file is where its parent should be.
    std::ofstream(environment.folder() / "data") << "a file";
    const auto camera = startWith();
    collectMasterDark(*camera);

    EXPECT_EQ(statusLine(), "Failed to save master dark frame");
    EXPECT_EQ(storedPath("Fake Camera_0_0.5"), "");
    EXPECT_FALSE(useDarksMenu.isEnabled());
    EXPECT_FALSE(useDarksMenu.isChecked());
    // The master is still shown and kept for this session.
    EXPECT_TRUE(controller->masterDark().frame());
    EXPECT_TRUE(image.controller->current());
}

TEST_F(MasterDarkTest, TheMasterDarkFollowsTheBinningAndTheDuration) {
    const auto camera = startWith();
    collectMasterDark(*camera);
    controller->abort();
    settle();
    ASSERT_FALSE(controller->capturing());

    // Another duration has none: the item is disabled but stays on.
    durationCombo.setEditText("1");
    controller->durationChanged();
    run();
    EXPECT_FALSE(controller->masterDark().frame());
    EXPECT_FALSE(useDarksMenu.isEnabled());
    EXPECT_TRUE(useDarksMenu.isChecked());

    // Back again, it is read from its file.
    durationCombo.setEditText("0.5");
    controller->durationChanged();
    run();
    const auto loaded = controller->masterDark().frame();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width(), kWidth);
    EXPECT_EQ(loaded->gray()[5], 15);
    EXPECT_TRUE(useDarksMenu.isEnabled());

    binningPopup.setCurrentIndex(1);
    controller->binningSelected();
    run();
    EXPECT_FALSE(controller->masterDark().frame());
    EXPECT_FALSE(useDarksMenu.isEnabled());
}

TEST_F(MasterDarkTest, UseDarksTurnsOnOnlyWithAMasterAndIsRemembered) {
    const auto camera = startWith();
    // A stored path whose file is gone: no master, though the item is enabled.
    environment.settings().setString("Fake Camera_0_0.5.darkFrame",
                                     (environment.folder() / "gone.fits").string());
    controller->durationChanged();
    run();
    EXPECT_TRUE(useDarksMenu.isEnabled());
    controller->useDarks();
    EXPECT_FALSE(useDarksMenu.isChecked());
    EXPECT_EQ(environment.settings().integerForKey("useDarkFrame", -1), 0);

    collectMasterDark(*camera);
    ASSERT_TRUE(useDarksMenu.isChecked());
    controller->useDarks();
    EXPECT_FALSE(useDarksMenu.isChecked());
    EXPECT_EQ(environment.settings().integerForKey("useDarkFrame", -1), 0);
    camera->deliver(flatFrame(kWidth, kHeight, 1000));
    settle();
    EXPECT_EQ(image.controller->current()->gray()[5], 1000);

    // Qt toggles a checkable item before its action runs; the outcome is the same.
    useDarksMenu.setChecked(true);
    controller->useDarks();
    EXPECT_TRUE(useDarksMenu.isChecked());
    EXPECT_EQ(environment.settings().integerForKey("useDarkFrame", -1), 1);
}

TEST_F(MasterDarkTest, AFrameOfAnotherSizeStartsTheCollectionAgain) {
    const auto camera = startWith();
    controller->makeDarks();
    settle();
    for (int frame = 0; frame < 4; ++frame) {
        camera->deliver(rampDark(kWidth, kHeight, 500));
        settle();
    }
    EXPECT_EQ(statusLine(), "Capturing dark frames - remaining counts 6");

    // The Frame action on the way: the full sensor from the next exposure on, and
    // the frames before it are dropped.
    controller->frame();
    const int width = static_cast<int>(camera->resolution().width);
    const int height = static_cast<int>(camera->resolution().height);
    for (int frame = 0; frame < 10; ++frame) {
        camera->deliver(rampDark(width, height, frame % 2 == 0 ? 9 : 11));
        settle();
        if (frame == 0) {
            EXPECT_EQ(statusLine(), "Capturing dark frames - remaining counts 9");
        }
    }
    EXPECT_EQ(statusLine(), "Master dark frame saved");
    const auto master = controller->masterDark().frame();
    ASSERT_TRUE(master);
    EXPECT_EQ(master->width(), width);
    EXPECT_EQ(master->height(), height);
    EXPECT_EQ(master->gray()[5], 15);
}

TEST_F(MasterDarkTest, DarksThatCannotBeAveragedMakeNoMaster) {
    const auto camera = startWith();
    controller->makeDarks();
    settle();
    // Colour frames have no gray plane to average.
    const size_t count = static_cast<size_t>(kWidth) * kHeight;
    for (int frame = 0; frame < 10; ++frame) {
        camera->deliver(FITSImage::withPixels(kWidth, kHeight, FITSImage::Plane(count, 10),
                                              FITSImage::Plane(count, 10),
                                              FITSImage::Plane(count, 10)));
        settle();
    }
    EXPECT_TRUE(log.contains("The dark frames could not be averaged"));
    EXPECT_EQ(statusLine(), "The dark frames could not be averaged");
    EXPECT_EQ(controller->darkCount(), 0);
    EXPECT_FALSE(controller->masterDark().frame());
    EXPECT_FALSE(std::filesystem::exists(applicationDataDirectory() / "Fake Camera_0_0.5.fits"));
    EXPECT_EQ(storedPath("Fake Camera_0_0.5"), "");
    EXPECT_FALSE(useDarksMenu.isChecked());
    // The loop goes on with light frames.
    EXPECT_EQ(camera->darkRequests.back(), false);
    EXPECT_TRUE(durationCombo.isEnabled());
}

// A master dark is read from the HDU its stored path names. One stored as the
// first extension of a tile-compressed file reads; the same file with a
// malformed bytes-per-pixel parameter (ZVAL2), which made CFITSIO abort the
// process, is refused with the file, the HDU, the keyword and the reason, leaves
// no master dark, and the loop goes on with its light frames.
TEST_F(MasterDarkTest, AStoredDarkInAnExtensionIsCheckedBeforeTheLibraryReadsIt) {
    const auto camera = startWith();
    const auto path = environment.folder() / "dark.fits";
    ASSERT_TRUE(fitstest::writeCompressedShorts(
        path, kWidth, kHeight, std::vector<short>(static_cast<size_t>(kWidth) * kHeight, 10)));
    const std::string stored = path.string() + "[1]";
    environment.settings().setString("Fake Camera_0_0.5.darkFrame", stored);
    controller->durationChanged();
    run();
    ASSERT_TRUE(controller->masterDark().frame());
    EXPECT_EQ(controller->masterDark().frame()->gray()[5], 10);

    ASSERT_TRUE(fitstest::setCardValue(path, "ZVAL2", "(" + std::string(47, ' ') + ")"));
    log.clear();
    controller->durationChanged();
    run();
    EXPECT_FALSE(controller->masterDark().frame());
    EXPECT_TRUE(log.contains("Cannot open FITS file " + stored +
                             ": refused: header of HDU 1: a malformed card of ZVAL2: ( is no "
                             "integer"));
    expectLightFramesUnreduced(*camera);
}

// A stored master dark whose first header CFITSIO ends at a card other than a
// plain END is refused with that card, whichever HDU the stored path names: the
// library read the next header, which the check had taken for part of the first,
// and aborted the process on its ZVAL2. The loop goes on with its light frames.
TEST_F(MasterDarkTest, AStoredDarkWhoseHeaderTheLibraryEndsElsewhereIsRefused) {
    const auto camera = startWith();
    const auto path = environment.folder() / "dark.fits";
    for (const auto& form : fitstest::endForms()) {
        for (const std::string& stored : {path.string(), path.string() + "[1]"}) {
            SCOPED_TRACE(stored + " ending in " + form.name);
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                << fitstest::endFormFile(form.card);
            environment.settings().setString("Fake Camera_0_0.5.darkFrame", stored);
            log.clear();
            controller->durationChanged();
            run();
            EXPECT_FALSE(controller->masterDark().frame());
            EXPECT_TRUE(log.contains("Cannot open FITS file " + stored +
                                     ": refused: primary header: card " +
                                     std::to_string(fitstest::kEndFormCard) + " (\"" +
                                     form.excerpt + "\") ends the header for the library"));
        }
    }
    expectLightFramesUnreduced(*camera);
}

// A stored master dark that CFITSIO would read otherwise than the check (an HDU
// it sizes or takes for another kind, a card it looks up where the check reads
// another) is refused with a reason, whichever HDU the stored path names: the
// library aborted the process on a header the check never read, or decoded
// what the check did not check as that. The loop goes on with its light frames.
TEST_F(MasterDarkTest, AStoredDarkThatTheLibraryWouldReadOtherwiseIsRefused) {
    const auto camera = startWith();
    const auto path = environment.folder() / "dark.fits";
    for (const auto& file : fitstest::libraryViewFiles()) {
        for (const std::string& stored :
             {path.string(), path.string() + "[" + std::to_string(file.hdu) + "]"}) {
            SCOPED_TRACE(stored + ": " + file.name);
            std::ofstream(path, std::ios::binary | std::ios::trunc) << file.bytes;
            environment.settings().setString("Fake Camera_0_0.5.darkFrame", stored);
            log.clear();
            controller->durationChanged();
            run();
            EXPECT_FALSE(controller->masterDark().frame());
            EXPECT_TRUE(log.contains("FITS file " + stored + ": refused: "));
        }
    }
    expectLightFramesUnreduced(*camera);
}
