// A master dark of one-second exposures with the simulated camera, whose worker
// thread counts the exposure down tick by tick on the stepping clock.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/DataDirectory.h"
#include "tests/guiding/loop/SimulatorLoopFixture.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/testsupport/SteppingClock.h"

using namespace std::chrono_literals;

namespace {

// The mean of the frame's samples as they are now (the image's own statistics are
// those of the frame as the camera delivered it).
double sampleMean(const FITSImage& frame) {
    const uint16_t* gray = frame.gray();
    double sum = 0;
    for (size_t index = 0; index < frame.pixelCount(); ++index) {
        sum += gray[index];
    }
    return sum / static_cast<double>(frame.pixelCount());
}

}  // namespace

class SimulatedMasterDarkTest : public SimulatorLoopTest {
  protected:
    void SetUp() override {
        // Installed before the camera's worker starts, so that its sleeps count.
        stepping = installSteppingClock(environment.clock());
        ASSERT_NO_FATAL_FAILURE(startSimulator());
        ASSERT_TRUE(stepping->waitForSleeps(1, 1));
        setDuration("1");
    }

    void setDuration(const char* seconds) {
        durationCombo.setEditText(seconds);
        controller->durationChanged();
        run();
    }

    // The exposure in flight counts its second down, is read out, and the loop
    // goes round.
    void exposeOneSecond() {
        ASSERT_TRUE(stepping->step(1s));
        ASSERT_TRUE(stepping->step(100ms));
        settle();
    }

    std::shared_ptr<SteppingClock> stepping;
};

TEST_F(SimulatedMasterDarkTest, MakeDarksSavesAMasterThatIsReloadedAndLowersTheBackground) {
    controller->makeDarks();
    settle();
    std::vector<std::string> texts;
    for (int frame = 0; frame < 10; ++frame) {
        exposeOneSecond();
        texts.push_back(statusLine());
    }
    std::vector<std::string> expected;
    for (int remaining = 9; remaining >= 1; --remaining) {
        expected.push_back("Capturing dark frames - remaining counts " + std::to_string(remaining));
    }
    expected.push_back("Master dark frame saved");
    EXPECT_EQ(texts, expected);

    const auto file = applicationDataDirectory() / "CCD Simulator_0_1.0.fits";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(fitstest::fitsverify(file).find("verification OK"), std::string::npos)
        << fitstest::fitsverify(file);
    EXPECT_EQ(environment.settings().stringForKey("CCD Simulator_0_1.0.darkFrame", ""),
              file.string());

    // The loop goes on with light frames, reduced by the master while Use Darks is on.
    ASSERT_TRUE(useDarksMenu.isChecked());
    exposeOneSecond();
    const double reduced = sampleMean(*image.controller->current());
    controller->useDarks();
    exposeOneSecond();
    const double raw = sampleMean(*image.controller->current());
    EXPECT_LT(reduced, raw - 10) << raw;

    controller->abort();
    ASSERT_TRUE(stepping->step(1s));
    settle();
    ASSERT_FALSE(controller->capturing());

    // Another duration has no master; back at one second it is read from its file.
    setDuration("2");
    EXPECT_FALSE(controller->masterDark().frame());
    EXPECT_FALSE(useDarksMenu.isEnabled());
    setDuration("1");
    const auto loaded = controller->masterDark().frame();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width(), controller->device()->resolution().width);
    EXPECT_TRUE(useDarksMenu.isEnabled());
}
