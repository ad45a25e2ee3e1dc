// The mount calibration's state machine against a fake sky.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "guiding/VPMountCalibration.h"
#include "support/Log.h"
#include "tests/guiding/FakeSky.h"

namespace {

// Runs calibration steps, one per frame, while calibrating (at most `frames`).
void calibrate(VPMountCalibration& calibration, FakeSky& sky, VPGuidingModes& modes,
               VPGuidingStatistics& statistics, const VPCalibrationStepSettings& settings,
               int frames = 1000) {
    for (int frame = 0; frame < frames && modes.isCalibrating; ++frame) {
        calibration.step(sky, modes, statistics, settings);
    }
}

// The pulses of each axis that were not 0, in the order they were sent.
std::vector<double> sent(const std::vector<VPPulse>& pulses, double VPPulse::*axis) {
    std::vector<double> values;
    for (const VPPulse& pulse : pulses) {
        if (pulse.*axis != 0) {
            values.push_back(pulse.*axis);
        }
    }
    return values;
}

// How many times each value occurs in a row, as (value, count) runs.
std::vector<std::pair<double, int>> runs(const std::vector<double>& values) {
    std::vector<std::pair<double, int>> result;
    for (double value : values) {
        if (!result.empty() && result.back().first == value) {
            ++result.back().second;
        } else {
            result.push_back({value, 1});
        }
    }
    return result;
}

class MountCalibrationTest : public ::testing::Test {
  protected:
    FakeSky& skyWith(FakeSky::Mount mount) {
        sky = std::make_unique<FakeSky>(modes, mount);
        modes.startCalibration();
        return *sky;
    }

    LogCapture log;
    VPGuidingModes modes;
    VPGuidingStatistics statistics;
    VPMountCalibration calibration;
    VPCalibrationStepSettings settings;
    std::unique_ptr<FakeSky> sky;
};

}  // namespace

TEST_F(MountCalibrationTest, FiveLegsMeasureTheMountAndStartGuiding) {
    // 5 px per second on both axes, no backlash, steps of 0.2 s.
    FakeSky& fake = skyWith({});
    statistics.addToRMS(1, 1);
    calibrate(calibration, fake, modes, statistics, settings);

    // Clean-up: five half steps until the star is more than 2 px away; North: six
    // steps until 6 px > 5; South: as many back; then West and East likewise.
    EXPECT_EQ(runs(sent(fake.pulses, &VPPulse::dec)),
              (std::vector<std::pair<double, int>>{{0.1, 5}, {0.2, 6}, {-0.2, 6}}));
    EXPECT_EQ(runs(sent(fake.pulses, &VPPulse::ra)),
              (std::vector<std::pair<double, int>>{{0.2, 6}, {-0.2, 6}}));
    // Never both axes at once.
    for (const VPPulse& pulse : fake.pulses) {
        EXPECT_TRUE(pulse.ra == 0 || pulse.dec == 0);
    }

    ASSERT_TRUE(fake.stored);
    EXPECT_NEAR(fake.stored->angle, 0, 1e-9);
    EXPECT_NEAR(fake.stored->raSpeed, 5, 1e-9);
    EXPECT_NEAR(fake.stored->decSpeed, 5, 1e-9);
    EXPECT_NEAR(fake.stored->decBacklash, 0, 1e-9);
    EXPECT_EQ(fake.statuses.back(), "Calibration done");
    EXPECT_EQ(statistics.count, 0);
    // Guiding follows, from the star's present place; the last frame sends nothing.
    EXPECT_EQ(modes, (VPGuidingModes{false, true, false, true}));
    EXPECT_EQ(fake.pulses.back(), VPPulse{});
    EXPECT_EQ(fake.lock, *fake.star);

    // The progress lines, as written.
    EXPECT_TRUE(log.contains("Calibration - Cleanup done"));
    EXPECT_TRUE(log.contains("Calibration - North 1.000s, 0.000px 5.000px 5.000000px, 5"));
    EXPECT_TRUE(log.contains("Calibration - North done, 5.000px/s, 1.5708rad"));
    EXPECT_TRUE(log.contains("Calibration - South done,  5.000px/s + 0.000000px"));
    EXPECT_TRUE(log.contains("Calibration - West done, 5.000px/s, 0.0000rad"));
    EXPECT_TRUE(log.contains("Calibration - Average angle 0.00deg"));
    EXPECT_TRUE(log.contains("Calibration - East done,  5.000px/s"));
    EXPECT_TRUE(log.contains("Calibration - skip image, 0.000px 0.000px 0.000px"));
}

// A step that is no usable pulse length ends the calibration before any pulse:
// -1 s drove the star away from the lock position, 0 never moves it, and 1e9 s
// no guide output takes.
TEST_F(MountCalibrationTest, AStepThatIsNoUsablePulseLengthIsRefusedBeforeAnyPulse) {
    for (const double step : {-1.0, 0.0, 0.01, 2.6, 1e9, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(step);
        calibration = {};
        FakeSky& fake = skyWith({});
        settings.step = step;
        calibrate(calibration, fake, modes, statistics, settings, 20);
        EXPECT_EQ(fake.pulses, std::vector<VPPulse>{VPPulse{}});
        EXPECT_EQ(modes, VPGuidingModes{});
        EXPECT_EQ(fake.statuses,
                  std::vector<std::string>{
                      "Calibration step must be a number of seconds from 0.02 to 2.5"});
    }
    // The shortest and the longest step calibrate.
    for (const double step : {0.02, 2.5}) {
        SCOPED_TRACE(step);
        calibration = {};
        FakeSky& fake = skyWith({});
        settings.step = step;
        calibrate(calibration, fake, modes, statistics, settings, 2000);
        EXPECT_TRUE(fake.stored);
        EXPECT_EQ(sent(fake.pulses, &VPPulse::ra).front(), step);
    }
}

TEST_F(MountCalibrationTest, TheStatusLineTellsEachLegAndItsSteps) {
    FakeSky& fake = skyWith({});
    calibrate(calibration, fake, modes, statistics, settings);
    // As the status line shows them: a text repeated at once is not shown again.
    std::vector<std::string> shown;
    for (const std::string& status : fake.statuses) {
        if (shown.empty() || shown.back() != status) {
            shown.push_back(status);
        }
    }
    const auto steps = [](const std::string& leg, int first, int last) {
        std::vector<std::string> texts;
        for (int step = first; first <= last ? step <= last : step >= last;
             step += first <= last ? 1 : -1) {
            const char* left = step == 1 ? " step left" : " steps left";
            texts.push_back("Calibrating: " + leg + std::to_string(step) +
                            (first <= last ? "" : left));
        }
        return texts;
    };
    // The clean-up measures six times (five half steps), North six times; the
    // way back counts down the pulses still to come.
    std::vector<std::string> expected{"Calibrating..."};
    for (const auto& leg :
         {steps("taking up Dec backlash, step ", 1, 6), steps("north, step ", 1, 6),
          steps("back south, ", 5, 0), steps("west, step ", 1, 6), steps("back east, ", 5, 0)}) {
        expected.insert(expected.end(), leg.begin(), leg.end());
    }
    expected.push_back("Calibration done");
    EXPECT_EQ(shown, expected);
}

TEST_F(MountCalibrationTest, FindsTheAngleSpeedsBacklashAndHandedness) {
    struct Case {
        FakeSky::Mount mount;
        double angle, decSpeed, decBacklash;
    };
    const Case cases[] = {
        {{.angle = 25, .raSpeed = 2, .decSpeed = 3}, 25, 3, 0},
        {{.angle = -140, .raSpeed = 4, .decSpeed = 4}, -140, 4, 0},
        // The play left after the way back is the backlash, in pixels; the Dec
        // speed counts the whole way out and back.
        {{.angle = 0, .raSpeed = 5, .decSpeed = 5, .decBacklash = 0.2}, 0, 11.0 / 2.4, 1},
        // Overshooting on the way back: under a pixel past the lock position still
        // counts as the north side, more is no backlash at all.
        {{.raSpeed = 5, .decSpeed = 5, .southSpeed = 5.5}, 0, 12.6 / 2.4, 0.6},
        {{.raSpeed = 5, .decSpeed = 5, .southSpeed = 6}, 0, 13.2 / 2.4, 0},
        // A mirrored image turns the angle the other way and reverses the Dec sense.
        {{.angle = 25, .raSpeed = 2, .decSpeed = 3, .mirrored = true}, 155, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mount.angle << " " << c.mount.southSpeed);
        calibration = {};
        FakeSky& fake = skyWith(c.mount);
        calibrate(calibration, fake, modes, statistics, settings);
        ASSERT_TRUE(fake.stored);
        EXPECT_NEAR(fake.stored->angle, c.angle, 0.5);
        // The outward legs stop past 5 px, so a step's length is the error.
        EXPECT_NEAR(fake.stored->raSpeed, c.mount.raSpeed, c.mount.raSpeed * 0.1);
        EXPECT_NEAR(fake.stored->decSpeed, c.decSpeed, std::abs(c.decSpeed) * 0.1);
        EXPECT_NEAR(fake.stored->decBacklash, c.decBacklash, 1e-9);
        EXPECT_EQ(log.contains("Calibration - negative dec backlash, ignored!"),
                  c.mount.southSpeed == 6);
        log.clear();
        EXPECT_TRUE(modes.isGuiding);
    }
}

TEST_F(MountCalibrationTest, ALegThatDoesNotMoveFailsAfterMaxCalibrationSteps) {
    FakeSky& fake = skyWith({.raSpeed = 0, .decSpeed = 0});
    settings.maxCalibration = 3;
    // The first frame takes the lock position, three are skipped, then three
    // measured steps pass.
    for (int frame = 0; frame < 7; ++frame) {
        calibration.step(fake, modes, statistics, settings);
    }
    EXPECT_TRUE(modes.isCalibrating);
    EXPECT_EQ(calibration.iteration(), 4);

    // The fourth measured step fails, and still sends its half step.
    calibration.step(fake, modes, statistics, settings);
    EXPECT_EQ(fake.statuses.back(), "Mount is moving too slow, try to increase calibration step");
    EXPECT_FALSE(modes.isCalibrating);
    EXPECT_FALSE(modes.isGuiding);
    EXPECT_EQ(fake.pulses.back(), (VPPulse{0, 0.1}));
    EXPECT_FALSE(fake.stored);
}

TEST_F(MountCalibrationTest, ExactlyTheThresholdNeitherEndsNorFailsALeg) {
    // Four half steps put the star exactly 2 px away: the fifth measured step
    // neither ends the clean-up nor fails it.
    FakeSky& fake = skyWith({});
    settings.maxCalibration = 4;
    calibrate(calibration, fake, modes, statistics, settings, 1 + 3 + 5);
    EXPECT_EQ(calibration.direction(), Direction::Clear);
    EXPECT_TRUE(modes.isCalibrating);
    EXPECT_EQ(fake.pulses.back(), (VPPulse{0, 0.1}));
}

TEST_F(MountCalibrationTest, SouthAndEastNeverFail) {
    // The return legs count down from six steps, far above a limit of one.
    FakeSky& fake = skyWith({});
    for (int frame = 0; frame < 1000 && modes.isCalibrating; ++frame) {
        const Direction leg = calibration.direction();
        settings.maxCalibration = leg == Direction::South || leg == Direction::East ? 1 : 100;
        calibration.step(fake, modes, statistics, settings);
    }
    ASSERT_TRUE(fake.stored);
    EXPECT_TRUE(modes.isGuiding);
}

TEST_F(MountCalibrationTest, SolarModeShowsTheMeanDiscDiameter) {
    FakeSky& fake = skyWith({});
    settings.solarGuidingMode = true;
    const double diameters[] = {100, 102, 104, 106, 108, 110, 112, 114, 116};
    for (double diameter : diameters) {
        fake.sun = diameter;
        calibration.step(fake, modes, statistics, settings);
    }
    // The first four frames initialise and skip; the others are averaged.
    EXPECT_EQ(fake.discDiameters, (std::vector<double>{108, 109, 110, 111, 112}));
}

TEST_F(MountCalibrationTest, AFrameWithoutAStarMeasuresNothing) {
    FakeSky& fake = skyWith({});
    calibrate(calibration, fake, modes, statistics, settings, 12);
    const Direction direction = calibration.direction();
    const int64_t iteration = calibration.iteration();
    const int64_t skip = calibration.skip();
    const size_t pulses = fake.pulses.size();
    fake.star.reset();
    calibration.step(fake, modes, statistics, settings);
    EXPECT_EQ(calibration.direction(), direction);
    EXPECT_EQ(calibration.iteration(), iteration);
    EXPECT_EQ(calibration.skip(), skip);
    EXPECT_EQ(fake.pulses.size(), pulses + 1);
}

// Backlash is told from overshoot by the sign of each image axis separately, so at
// an angle where North has both an x and a y part, either one can show that the
// way back went past the lock position. The Dec speed is the way out and back,
// twice the 6 px of North less what is left of it, over the 2.4 s of both legs
// (six pulses of 0.2 s each way); what is left has an x and a y part here.
TEST_F(MountCalibrationTest, BacklashAndOvershootAtAnAngle) {
    struct Case {
        FakeSky::Mount mount;
        double decBacklash;  // pixels
        double decSpeed;     // pixels per second
    };
    // 0.6 s of play at 5 px/s leaves the star 3 px short of the lock position.
    constexpr double kShort = (2 * 6 - 3) / 2.4;
    // 1.2 s of south pulse at 6 px/s takes it 1.2 px past.
    constexpr double kPast = (2 * 6 + 1.2) / 2.4;
    const Case cases[] = {
        {{.angle = 30, .decBacklash = 0.6}, 3, kShort},
        {{.angle = 120, .decBacklash = 0.6}, 3, kShort},
        {{.angle = -150, .decBacklash = 0.6}, 3, kShort},
        // A mirrored image reverses the Dec sense.
        {{.angle = 30, .decBacklash = 0.6, .mirrored = true}, 3, -kShort},
        // Past the lock position: at 30 degrees that is a whole pixel down, at 60 a
        // whole pixel right: no backlash. At 45 neither part reaches a pixel, so it
        // counts as the north side.
        {{.angle = 30, .southSpeed = 6}, 0, kPast},
        {{.angle = 60, .southSpeed = 6}, 0, kPast},
        {{.angle = -120, .southSpeed = 6}, 0, kPast},
        {{.angle = 45, .southSpeed = 6}, 1.2, kPast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mount.angle << " degrees, " << c.mount.decBacklash
                                        << " s, south " << c.mount.southSpeed);
        calibration = {};
        FakeSky& fake = skyWith(c.mount);
        calibrate(calibration, fake, modes, statistics, settings);
        ASSERT_TRUE(fake.stored);
        EXPECT_NEAR(fake.stored->decBacklash, c.decBacklash, 1e-9);
        EXPECT_NEAR(fake.stored->decSpeed, c.decSpeed, 1e-9);
        EXPECT_EQ(log.contains("Calibration - negative dec backlash, ignored!"),
                  c.decBacklash == 0);
        log.clear();
        const double angle = c.mount.mirrored ? 180 - c.mount.angle : c.mount.angle;
        EXPECT_NEAR(fake.stored->angle, angle, 0.5);
    }
}
