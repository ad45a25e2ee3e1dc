#include "indi/devices/INDIDeviceClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int64_t kMs = 1000;
// A device clock 3 hours ahead, in microseconds.
constexpr int64_t kAhead = int64_t{3} * 3600 * 1000 * kMs;

// The values, each as a frame that began that much after its request.
INDIDeviceClock learnt(const std::vector<int64_t>& latencies) {
    INDIDeviceClock clock;
    int64_t requested = 1000 * kMs;
    for (const int64_t latency : latencies) {
        clock.sample(requested + kAhead + latency, requested);
        requested += 1500 * kMs;
    }
    return clock;
}

TEST(INDIDeviceClock, LeadIsTheLowestConfirmedValueAndNoLoneOneMovesIt) {
    const struct {
        const char* what;
        std::vector<int64_t> latencies;
        int64_t lead;
        int64_t tolerance;
    } cases[] = {
        {"one frame", {3 * kMs}, 3 * kMs, 20 * kMs},
        {"frames alike", {3 * kMs, 4 * kMs, 2 * kMs}, 2 * kMs, 20 * kMs},
        // A frame a later request made (or that the device began late) gives
        // more; while nothing confirms either, the higher of two counts.
        {"two apart", {3 * kMs, 850 * kMs}, 850 * kMs, 20 * kMs},
        {"a late one among others", {3 * kMs, 850 * kMs, 4 * kMs}, 3 * kMs, 20 * kMs},
        // A frame matched to a request after it began: a lone low value.
        {"a lone low one", {3 * kMs, -350 * kMs, 4 * kMs, 5 * kMs}, 3 * kMs, 20 * kMs},
        // Two alike below the rest: a clock set back.
        {"two low alike", {3 * kMs, 4 * kMs, -2000 * kMs, -1999 * kMs}, -2000 * kMs, 20 * kMs},
        // How much the latency varies sets the tolerance, at most 100 ms.
        {"a varying latency", {10 * kMs, 60 * kMs, 90 * kMs}, 10 * kMs, 80 * kMs},
        {"a widely varying latency",
         {10 * kMs, 100 * kMs, 190 * kMs, 280 * kMs},
         10 * kMs,
         90 * kMs},
        // The last 9 count: a drifting clock is followed.
        {"a drifting clock",
         {0, kMs, 2 * kMs, 3 * kMs, 4 * kMs, 5 * kMs, 6 * kMs, 7 * kMs, 8 * kMs, 9 * kMs, 10 * kMs},
         2 * kMs,
         20 * kMs},
    };
    for (const auto& [what, latencies, lead, tolerance] : cases) {
        SCOPED_TRACE(what);
        const INDIDeviceClock clock = learnt(latencies);
        ASSERT_TRUE(clock.known());
        EXPECT_EQ(clock.lead() - kAhead, lead);
        EXPECT_EQ(clock.tolerance(), tolerance);
    }
}

TEST(INDIDeviceClock, IsLearntAnewAfterTwoDoubtsInARow) {
    INDIDeviceClock clock = learnt({3 * kMs, 4 * kMs});
    clock.doubted();
    clock.confirmed();
    clock.doubted();
    EXPECT_TRUE(clock.known());
    clock.doubted();
    EXPECT_FALSE(clock.known());
}

}  // namespace
