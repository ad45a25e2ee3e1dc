// The guiding step: rotation, thresholds, aggressiveness, Dec modes, backlash,
// limits, statistics, axes without a usable speed; and the dither shift.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "guiding/VPDithering.h"
#include "guiding/VPGuidingStep.h"
#include "tests/guiding/FakeSky.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class GuidingStepTest : public ::testing::Test {
  protected:
    GuidingStepTest() {
        parameters.raSpeed = 2;
        parameters.decSpeed = 2;
        modes.startGuiding();
        // The first step takes the lock position at the star.
        step.step(peer, modes, statistics, parameters);
    }

    // One step with the star at this offset from the lock position.
    VPPulse guideAt(double dx, double dy) {
        peer.star = ImagePoint{peer.lock.x + dx, peer.lock.y + dy};
        step.step(peer, modes, statistics, parameters);
        return peer.pulses.back();
    }

    VPGuidingModes modes;
    RecordingPeer peer{modes};
    VPGuidingStatistics statistics;
    VPGuidingParameters parameters;
    VPGuidingStep step;
};

}  // namespace

TEST_F(GuidingStepTest, TheFirstStepTakesTheLockPositionAndSendsNothing) {
    EXPECT_EQ(peer.pulses, (std::vector<VPPulse>{{0, 0}}));
    EXPECT_EQ(statistics.raValues, (std::vector<double>{0}));
    EXPECT_EQ(statistics.decValues, (std::vector<double>{0}));
    EXPECT_EQ(statistics.count, 0);
    EXPECT_FALSE(modes.doInitialize);
    EXPECT_EQ(peer.statuses, (std::vector<std::string>{"Guiding..."}));
    EXPECT_TRUE(peer.corrections.empty());

    // A new start takes the lock position again and resets the RMS.
    guideAt(1, 1);
    modes.startGuiding();
    guideAt(3, 3);
    EXPECT_EQ(peer.lock, *peer.star);
    EXPECT_EQ(statistics.count, 0);
    EXPECT_EQ(peer.pulses.back(), VPPulse{});
}

TEST_F(GuidingStepTest, PulsesFromTheTurnedOffset) {
    struct Case {
        const char* what;
        double angle, dx, dy;
        VPGuidingParameters changes;  // only the fields named below are taken
        VPPulse expected;
    };
    const auto with = [](auto change) {
        VPGuidingParameters p;
        p.raSpeed = 2;
        p.decSpeed = 2;
        change(p);
        return p;
    };
    const Case cases[] = {
        // 0.4 x 1 px / 2 px/s.
        {"angle 0: RA is x, Dec is y", 0, 1, 0.5, with([](auto&) {}), {-0.2, -0.1}},
        {"angle 90: RA is y, Dec is -x", 90, 1, 0.5, with([](auto&) {}), {-0.1, 0.2}},
        {"below the minimum error: no pulse", 0, 0.04, 1, with([](auto&) {}), {0, -0.2}},
        {"limited to the maximum pulse", 0, 13.5, -20, with([](auto&) {}), {-1.0, 1.0}},
        {"a negative Dec speed reverses Dec",
         0,
         0,
         1,
         with([](auto& p) { p.decSpeed = -2; }),
         {0, 0.2}},
        {"aggressiveness per axis",
         0,
         1,
         1,
         with([](auto& p) {
             p.raAggresivity = 1;
             p.decAggresivity = 0.5;
         }),
         {-0.5, -0.25}},
        {"Dec north only", 0, 1, 1, with([](auto& p) { p.decMode = 1; }), {-0.2, 0}},
        {"Dec south only", 0, 1, 1, with([](auto& p) { p.decMode = 2; }), {-0.2, -0.2}},
        {"Dec off", 0, 1, -1, with([](auto& p) { p.decMode = 3; }), {-0.2, 0}},
        {"an unknown Dec mode guides both ways",
         0,
         1,
         -1,
         with([](auto& p) { p.decMode = 7; }),
         {-0.2, 0.2}},
        // An axis whose speed is 0 or not a number sends nothing on that axis, not an
        // undefined or infinite pulse.
        {"RA speed 0", 0, 1, 1, with([](auto& p) { p.raSpeed = 0; }), {0, -0.2}},
        {"Dec speed 0, no error", 0, 1, 0.01, with([](auto& p) { p.decSpeed = 0; }), {-0.2, 0}},
        {"Dec speed not a number", 0, 1, 1, with([](auto& p) { p.decSpeed = kNaN; }), {-0.2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        parameters = c.changes;
        parameters.angle = c.angle;
        const VPPulse pulse = guideAt(c.dx, c.dy);
        EXPECT_NEAR(pulse.ra, c.expected.ra, 1e-12);
        EXPECT_NEAR(pulse.dec, c.expected.dec, 1e-12);
        EXPECT_EQ(step.lastPulse(), pulse);
    }
}

TEST_F(GuidingStepTest, RecordsEveryErrorInArcsecondsAndTheRMS) {
    parameters.resolution = 2;
    guideAt(0.03125, 0);  // below the minimum error, still recorded
    guideAt(0, 3);
    EXPECT_EQ(statistics.raValues, (std::vector<double>{0, 0.0625, 0}));
    EXPECT_EQ(statistics.decValues, (std::vector<double>{0, 0, 6}));
    EXPECT_EQ(statistics.count, 2);
    ASSERT_EQ(peer.rms.size(), 2u);
    EXPECT_DOUBLE_EQ(peer.rms.back().ra, std::sqrt(0.0625 * 0.0625 / 2));
    EXPECT_DOUBLE_EQ(peer.rms.back().dec, std::sqrt(36.0 / 2));
    // What the guide log is given: the offset, the errors corrected and the pulse.
    ASSERT_EQ(peer.corrections.size(), 2u);
    EXPECT_EQ(peer.corrections[0].raError, 0);
    EXPECT_EQ(peer.corrections[1].dy, 3);
    EXPECT_EQ(peer.corrections[1].decError, 3);
    EXPECT_DOUBLE_EQ(peer.corrections[1].pulse.dec, -0.6);
}

TEST_F(GuidingStepTest, AnErrorAboveTheMaximumIgnoresTheFrame) {
    const VPPulse before = guideAt(1, 1);
    struct Case {
        double dx, dy;
        std::string status;
    };
    // RA is examined first: with both too large only RA is reported.
    const Case cases[] = {{25, 30, "RA difference > 20 - frame ignored"},
                          {0, -20.5, "DEC difference > 20 - frame ignored"}};
    for (const Case& c : cases) {
        const size_t corrections = peer.corrections.size();
        const int64_t counted = statistics.count;
        EXPECT_EQ(guideAt(c.dx, c.dy), VPPulse{});
        EXPECT_EQ(peer.statuses.back(), c.status);
        // Still recorded, but no pulse is kept and nothing is logged.
        EXPECT_EQ(statistics.count, counted + 1);
        EXPECT_EQ(peer.corrections.size(), corrections);
        EXPECT_EQ(step.lastPulse(), before);
        EXPECT_EQ(step.pulse(), before);
    }
}

// An error exactly at the minimum error is corrected, and so is one exactly at
// the maximum error; only beyond them is it left alone or the frame ignored.
TEST_F(GuidingStepTest, AnErrorEqualToALimitIsCorrected) {
    parameters.raMinError = 0.5;
    parameters.decMinError = 0.25;
    parameters.raMaxPulse = 10;
    parameters.decMaxPulse = 10;
    parameters.raAggresivity = 1;
    parameters.decAggresivity = 1;
    struct Case {
        double dx, dy;
        VPPulse expected;
    };
    // With speeds of 2 px/s and full aggressiveness the pulse is -error / 2.
    const Case cases[] = {
        {0.5, 0, {-0.25, 0}},        {-0.5, 0.25, {0.25, -0.125}},
        {0.4375, -0.25, {0, 0.125}}, {0, 0.1875, {0, 0}},
        {20, 0, {-10, 0}},           {-20, 20, {10, -10}},
        {0.25, -20, {0, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        const size_t corrections = peer.corrections.size();
        EXPECT_EQ(guideAt(c.dx, c.dy), c.expected);
        EXPECT_EQ(peer.corrections.size(), corrections + 1);
        EXPECT_EQ(peer.statuses.back(), "Guiding...");
    }
}

// A lock position that is no number would turn every later pulse into nothing:
// the frame is ignored with a word, and the statistics stay as they were.
TEST_F(GuidingStepTest, ALockPositionThatIsNoNumberIgnoresTheFrame) {
    guideAt(1, 1);
    for (const ImagePoint lock : {ImagePoint{kNaN, 100}, ImagePoint{100, kNaN},
                                  ImagePoint{std::numeric_limits<double>::infinity(), 100}}) {
        peer.lock = lock;
        peer.star = ImagePoint{101, 101};
        step.step(peer, modes, statistics, parameters);
        EXPECT_EQ(peer.pulses.back(), VPPulse{});
        EXPECT_EQ(peer.statuses.back(), "Lock position is not a number - frame ignored");
        EXPECT_EQ(statistics.count, 1);
        EXPECT_EQ(statistics.raValues.size(), 2u);
        EXPECT_EQ(peer.corrections.size(), 1u);
    }
}

TEST_F(GuidingStepTest, ADecReversalAddsTheBacklashBeforeTheLimit) {
    // With a Dec speed of -3 px/s and full aggressiveness a Dec error of e px gives
    // e / 3 s; the backlash of 1.5 px is 0.5 s.
    parameters.decSpeed = -3;
    parameters.decAggresivity = 1;
    parameters.decBacklash = 1.5;
    parameters.decMaxPulse = 5;
    EXPECT_NEAR(guideAt(0, -0.9).dec, -0.3, 1e-12);
    EXPECT_NEAR(guideAt(0, 0.6).dec, 0.2 + 0.5, 1e-12);
    // No reversal: no compensation.
    EXPECT_NEAR(guideAt(0, 0.6).dec, 0.2, 1e-12);
    // Back the other way; the limit may cut the compensation.
    parameters.decMaxPulse = 0.6;
    EXPECT_NEAR(guideAt(0, -0.6).dec, -0.6, 1e-12);
    // A Dec pulse of 0 is kept as the last one, so the next reversal is not
    // compensated.
    EXPECT_EQ(guideAt(0, 0.01).dec, 0);
    EXPECT_NEAR(guideAt(0, -0.6).dec, -0.2, 1e-12);
    parameters.decMode = 3;
    guideAt(0, 0.6);
    EXPECT_EQ(step.lastPulse().dec, 0);
}

TEST_F(GuidingStepTest, BothSpeedsZeroHandsOffAnEmptyPulseAndDoesNothingElse) {
    parameters.raSpeed = 0;
    parameters.decSpeed = 0;
    const size_t statuses = peer.statuses.size();
    EXPECT_EQ(guideAt(3, 3), VPPulse{});
    EXPECT_EQ(peer.pulses.size(), 2u);
    EXPECT_EQ(peer.statuses.size(), statuses);
    EXPECT_EQ(statistics.count, 0);
    EXPECT_EQ(statistics.raValues.size(), 1u);
}

TEST(Dithering, ShiftsEachAxisStrictlyWithinTheAmplitude) {
    struct Case {
        double amplitude;
        std::vector<double> draws;
        ImagePoint expected;
    };
    const double almostOne = std::nextafter(1.0, 0.0);
    const Case cases[] = {
        {1.5, {almostOne, almostOne, 0, almostOne}, {1.5 * almostOne, -1.5 * almostOne}},
        // Exactly one half counts as negative.
        {1.5, {0.5, 0.5, 0.75, 0}, {-0.75, 0}},
        {0, {0.9, 0.9, 0.1, 0.9}, {0, 0}},
    };
    for (const Case& c : cases) {
        size_t next = 0;
        const ImagePoint moved =
            ditheredPosition({0, 0}, c.amplitude, [&] { return c.draws.at(next++); });
        EXPECT_EQ(moved, c.expected);
        EXPECT_LT(std::abs(moved.x), 1.5);
        EXPECT_LT(std::abs(moved.y), 1.5);
    }
    // A lock position or an amplitude that is no number is refused with a word.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ditherRefusal({0, 0}, 1.5), std::nullopt);
    EXPECT_EQ(ditherRefusal({kNaN, 0}, 1.5), "Lock position is not a number - not dithered");
    EXPECT_EQ(ditherRefusal({0, -inf}, 1.5), "Lock position is not a number - not dithered");
    EXPECT_EQ(ditherRefusal({0, 0}, kNaN), "Dithering amount is not a number - not dithered");
    EXPECT_EQ(ditherRefusal({0, 0}, inf), "Dithering amount is not a number - not dithered");

    const VPUniformRandom random = seededUniformRandom();
    for (int draw = 0; draw < 1000; ++draw) {
        const double value = random();
        ASSERT_GE(value, 0);
        ASSERT_LT(value, 1);
    }
}
