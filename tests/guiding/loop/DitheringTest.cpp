// Dithering through the calibration controller, on the test clock.
#include <chrono>
#include <limits>
#include <vector>

#include "image/FITSStar.h"
#include "tests/guiding/loop/LoopFixture.h"

using namespace std::chrono_literals;

namespace {

class DitheringTest : public LoopTest {
  protected:
    void SetUp() override {
        startWith();
        calibrationPanel.raSpeed.setText("1");
        environment.settings().setDouble("ditheringAggresivityText", 2);
        calibration()->setRandomSource([this] { return draws.at(drawn++); });
    }

    // One guiding step with the star here.
    void guideAt(double x, double y) {
        image.controller->setMarker(FITSStar::starWithX(x, y, 1));
        calibration()->guide();
        run();
    }

    ImagePoint lock() const { return {image.controller->xOrigin(), image.controller->yOrigin()}; }
    bool dithering() const { return calibration()->modes().isDithering; }
    int64_t counted() const { return calibration()->statistics().count; }

    // Per axis: the sign (above one half is positive), then the size.
    std::vector<double> draws{0.9, 0.5, 0.2, 0.25, 0.5, 0.75, 0.51, 0.125};
    size_t drawn = 0;
};

}  // namespace

TEST_F(DitheringTest, MovesTheLockAndEndsAfterTenSecondsOfTheLatestDither) {
    // Not guiding: nothing at all.
    calibration()->dither();
    EXPECT_FALSE(dithering());
    EXPECT_EQ(drawn, 0u);

    calibration()->modes().startGuiding();
    guideAt(30, 20);
    guideAt(30.5, 20);
    ASSERT_EQ(counted(), 1);
    ASSERT_EQ(lock(), (ImagePoint{30, 20}));

    calibration()->dither();
    run();
    EXPECT_EQ(lock(), (ImagePoint{31, 19.5}));
    EXPECT_TRUE(dithering());
    EXPECT_EQ(statusLine(), "Dithering started");
    EXPECT_EQ(counted(), 0);
    EXPECT_FALSE(ditherMenu.isEnabled());

    // A second dither within the period moves the lock again and gets a full
    // period of its own: the first one's end does not end it.
    environment.loop().runFor(6s);
    calibration()->dither();
    EXPECT_EQ(lock(), (ImagePoint{29.5, 19.75}));
    environment.loop().runFor(9s);
    EXPECT_TRUE(dithering());
    EXPECT_EQ(statusLine(), "Dithering started");

    // The guiding steps of the period say that the dither still runs.
    guideAt(30, 20);
    EXPECT_EQ(counted(), 1);
    EXPECT_EQ(statusLine(), "Dithering...");
    environment.loop().runFor(1s);
    EXPECT_FALSE(dithering());
    EXPECT_EQ(statusLine(), "Dithering finished");
    // The statistics after the period count only the steps after it.
    EXPECT_EQ(counted(), 0);
    EXPECT_TRUE(ditherMenu.isEnabled());
    // The lock position is not moved back.
    EXPECT_EQ(lock(), (ImagePoint{29.5, 19.75}));
    // The end stays readable against the steps' texts.
    guideAt(30, 20);
    EXPECT_EQ(statusLine(), "Dithering finished");
    passStatusReading();
    EXPECT_EQ(statusLine(), "Guiding...");
}

// An amount stored as no number (as "nan" typed into the Preferences once was)
// must not lose the lock position: guiding would go on without a word, every
// pulse turned into nothing.
TEST_F(DitheringTest, AnAmountThatIsNoNumberNeverLosesTheLock) {
    environment.settings().setDouble("ditheringAggresivityText",
                                     std::numeric_limits<double>::quiet_NaN());
    calibration()->modes().startGuiding();
    guideAt(30, 20);
    calibration()->dither();
    run();
    // The default amount of 1.5 pixels.
    EXPECT_EQ(lock(), (ImagePoint{30.75, 19.625}));
    guideAt(30, 20);
    // 0.4 x 0.75 px / 1 px/s back toward the lock.
    EXPECT_NEAR(guider->raValues().back(), 0.3, 1e-12);

    // A lock position that is no number is refused with a word by both.
    image.controller->setOrigin(std::numeric_limits<double>::quiet_NaN(), 20);
    calibration()->dither();
    EXPECT_EQ(statusLine(), "Lock position is not a number - not dithered");
    guideAt(30, 20);
    EXPECT_EQ(statusLine(), "Lock position is not a number - frame ignored");
    EXPECT_EQ(guider->raValues().back(), 0);
}
