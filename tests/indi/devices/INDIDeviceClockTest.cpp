#include "indi/devices/INDIDeviceClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int64_t kMs = 1000;
// A device clock 3 hours ahead, in microseconds.
constexpr int64_t kAhead = int64_t{3} * 3600 * 1000 * kMs;

// Frames of 1 s requests sent 2.5 s apart, each begun that many milliseconds
// after its request.
INDIDeviceClock learnt(const std::vector<int64_t>& delays) {
    INDIDeviceClock clock;
    int64_t requested = 1000 * kMs;
    for (const int64_t delay : delays) {
        clock.sample(requested + kAhead + delay * kMs, requested, 1000 * kMs);
        requested += 2500 * kMs;
    }
    return clock;
}

TEST(INDIDeviceClock, IsTrustedOnceSeveralFramesInARowAgreeWithinTheirSpread) {
    const struct {
        const char* what;
        std::vector<int64_t> delays;
        bool trusted;
        // The least delay, and the tolerance, in milliseconds.
        int64_t lead;
        int64_t tolerance;
    } cases[] = {
        {"three frames are not yet several", {3, 4, 2}, false, 0, 0},
        {"four alike", {3, 4, 2, 3}, true, 2, 52},
        // However much the start delay varies, the tolerance follows it.
        {"a start delay that varies by 0.8 s", {700, 10, 810, 400}, true, 10, 850},
        // The last 9 count: the least follows a clock that drifts.
        {"a drifting clock", {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, true, 20, 130},
        // A date that stands still, a frame sent twice, a clock set back: a
        // frame begun before the one before could have ended (its time less a
        // tenth) forgets the frames before it.
        {"a date that stands still", {3, -2497, -4997, -7497, -9997}, false, 0, 0},
        {"a clock set back, then several frames",
         {3, 4, 3, -3600000, -3600000, -3599999, -3600001},
         true,
         -3600001,
         52},
        {"one that began 2 ms before the one before could have ended",
         {3, -1599, -1598, -1600, -1599},
         true,
         -1600,
         52},
        {"one that began just as the one before could have ended",
         {3, -1597, -1597, -1598},
         true,
         -1598,
         1651},
        // Dates without a fraction lose up to a second each.
        {"dates without a fraction", {0, -500, 0, -500}, true, -500, 1050},
    };
    for (const auto& [what, delays, trusted, lead, tolerance] : cases) {
        SCOPED_TRACE(what);
        const INDIDeviceClock clock = learnt(delays);
        ASSERT_EQ(clock.trusted(), trusted);
        if (trusted) {
            // A frame at the least delay after a request at 0 began at 0 on ours.
            EXPECT_EQ(clock.ours(kAhead + lead * kMs), 0);
            EXPECT_EQ(clock.tolerance(), tolerance * kMs);
        }
    }
}

// A frame whose request is in doubt (the device may have made it for an
// earlier one) confirms the clock only where the frames so far show it began
// after the latest request, by no more than the latest start they show:
// whoever's it is, its lead then lies within the device's.
TEST(INDIDeviceClock, AFrameWhoseRequestIsInDoubtConfirmsItWithinWhatTheFramesShow) {
    const struct {
        const char* what;
        std::vector<int64_t> delays;
        // The frame's delay after a request sent 2.5 s after the last.
        int64_t delay;
        bool confirms;
    } cases[] = {
        {"no frame yet", {}, 2, false},
        {"at the least delay", {2, 5}, 2, true},
        {"at the greatest", {2, 5}, 5, true},
        {"1 ms sooner than the least: it may have begun before the request", {2, 5}, 1, false},
        {"later than the greatest: it may have waited behind another", {2, 5}, 6, false},
        // A date without a fraction loses up to a second.
        {"dates without a fraction, a second after the least", {0, -1500}, 0, true},
        {"dates without a fraction, less than a second after it", {0, -1500}, -1000, false},
    };
    for (const auto& [what, delays, delay, confirms] : cases) {
        SCOPED_TRACE(what);
        INDIDeviceClock clock = learnt(delays);
        const int64_t requested = 1000 * kMs + static_cast<int64_t>(delays.size()) * 2500 * kMs;
        EXPECT_EQ(clock.confirm(requested + kAhead + delay * kMs, requested, 1000 * kMs), confirms);
    }
    // One that confirms it counts as a sample.
    INDIDeviceClock clock = learnt({2, 5, 3});
    ASSERT_FALSE(clock.trusted());
    EXPECT_TRUE(clock.confirm(8500 * kMs + kAhead + 4 * kMs, 8500 * kMs, 1000 * kMs));
    EXPECT_TRUE(clock.trusted());
}

TEST(INDIDeviceClock, DistrustForgetsEveryFrame) {
    INDIDeviceClock clock = learnt({3, 4, 2, 3, 5});
    clock.distrust();
    EXPECT_FALSE(clock.trusted());
    for (int frame = 0; frame < 3; ++frame) {
        clock.sample(kAhead + 9000 * kMs + frame * 1500 * kMs, 9000 * kMs + frame * 1500 * kMs,
                     1000 * kMs);
    }
    EXPECT_FALSE(clock.trusted());
    clock.sample(kAhead + 13500 * kMs, 13500 * kMs, 1000 * kMs);
    EXPECT_TRUE(clock.trusted());
}

}  // namespace
