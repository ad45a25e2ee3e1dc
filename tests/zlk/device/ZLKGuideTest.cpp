#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/Log.h"
#include "tests/zlk/device/ZLKBridgeFixture.h"

// Guide pulses through the camera's ST4 port, timed by the fake camera on a clock
// that moves by exactly the pulses' sleeps.

namespace zlk_bridge_test {
namespace {

using namespace std::chrono_literals;

// A pulse as offsets from the guide call's start; no off: still on.
struct Pulse {
    int direction;
    std::chrono::milliseconds on;
    std::optional<std::chrono::milliseconds> off;

    bool operator==(const Pulse&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pulse& pulse) {
    out << "line " << pulse.direction << " on at " << pulse.on.count() << " ms, ";
    if (pulse.off) {
        return out << "off at " << pulse.off->count() << " ms";
    }
    return out << "never off";
}

class ZLKGuideTest : public ZLKBridgeFixture {
  protected:
    ZLKGuideTest() { plugAndOpen(); }

    // Guides stepping on the watched clock, which never passes the end of a
    // pulse's sleep, so the pulses end at their exact times; the pulses the camera
    // saw. The clock stays the watched one: the camera's threads wait where the
    // stepping sees them.
    std::vector<Pulse> guide(double ra, double dec, bool expected = true) {
        const Clock::TimePoint start = environment.clock().now();
        const std::size_t before = device->pulses().size();
        EXPECT_EQ(stepping([&] { return ZLKCameraHelper::guide(*handle, ra, dec); }), expected);

        const auto offset = [start](Clock::TimePoint time) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(time - start);
        };
        std::vector<Pulse> pulses;
        const auto seen = device->pulses();
        for (std::size_t i = before; i < seen.size(); ++i) {
            pulses.push_back({seen[i].direction, offset(seen[i].on),
                              seen[i].off ? std::optional(offset(*seen[i].off)) : std::nullopt});
        }
        return pulses;
    }
};

TEST_F(ZLKGuideTest, PulsesRunTogetherAndEndAtTheirTimes) {
    struct Case {
        double ra, dec;
        std::vector<Pulse> pulses;  // in the order switched on
    };
    const Case cases[] = {
        {0.5, -0.2, {{3, 0ms, 500ms}, {1, 0ms, 200ms}}},
        {0, 0.1, {{0, 0ms, 100ms}}},
        {-0.3, 0, {{2, 0ms, 300ms}}},
        {-0.1, 0.4, {{2, 0ms, 100ms}, {0, 0ms, 400ms}}},
        {0.25, 0.25, {{3, 0ms, 250ms}, {0, 0ms, 250ms}}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "RA " << c.ra << " s, Dec " << c.dec << " s");
        EXPECT_EQ(guide(c.ra, c.dec), c.pulses);
    }
}

TEST_F(ZLKGuideTest, ALineThatWillNotGoOffIsTriedAgainAndReported) {
    const auto failOff = [&](int times) {
        for (int i = 0; i < times; ++i) {
            device->faultRequest(0xB1, FakeZlkRequestFault::fail(UsbStatus::stall));
        }
    };
    LogCapture log;

    // Off fails twice, then goes through.
    failOff(2);
    EXPECT_EQ(guide(0, 0.1), (std::vector<Pulse>{{0, 0ms, 120ms}}));
    EXPECT_FALSE(log.contains("ZLKPulseGuideOff"));

    // Dec stays on: RA still ends on time, and the failure is returned.
    failOff(ZLKCameraHelper::kGuideOffAttempts);
    EXPECT_EQ(guide(0.5, 0.2, false),
              (std::vector<Pulse>{{3, 0ms, 500ms}, {0, 0ms, std::nullopt}}));
    EXPECT_TRUE(log.contains("ZLKCameraHelper.readPixels: ZLKPulseGuideOff() -> 16"));
    EXPECT_TRUE(device->st4On(0));
}

}  // namespace
}  // namespace zlk_bridge_test
