#include "support/Dispatch.h"
#include "tests/drivers/mounts/NexStarMountFixture.h"

using namespace std::chrono_literals;

namespace {

class NexStarGuideLineTest : public NexStarMountLineTest {};

TEST_P(NexStarGuideLineTest, PulsesRunOnBothMotorsAtOnce) {
    connectAndClear();
    expectPulse(
        0.5, -0.25,
        {bytes({0x50, 4, 16, 38, 0x32, 50, 0, 0}), bytes({0x50, 4, 17, 38, 0xCE, 25, 0, 0})},
        500ms);
}

INSTANTIATE_ON_BOTH_LINES(NexStarGuideLineTest);

TEST_F(NexStarMountTest, PulseDurationsAndWaits) {
    connectAndClear();
    // East only, north only, and a pulse longer than the duration byte holds,
    // which is cut to 2.55 s.
    expectPulse(-1.234, 0, {bytes({0x50, 4, 16, 38, 0xCE, 123, 0, 0})}, 1234000us);
    expectPulse(0, 2, {bytes({0x50, 4, 17, 38, 0x32, 200, 0, 0})}, 2s);
    expectPulse(
        3, -0.1,
        {bytes({0x50, 4, 16, 38, 0x32, 255, 0, 0}), bytes({0x50, 4, 17, 38, 0xCE, 10, 0, 0})},
        2550000us);
    EXPECT_TRUE(log.contains("Guide pulse of 3.000 s on motor 16 cut to 2.55 s"));
    // Shorter than a hundredth: sent with 0 and still waited for.
    expectPulse(0.004, 0, {bytes({0x50, 4, 16, 38, 0x32, 0, 0, 0})}, 4000us);
}

TEST_F(NexStarMountTest, AnEmptyPulseOnlyNotifies) {
    connectAndClear();
    mount->guide(0, 0);
    ASSERT_TRUE(delegate->waitForGuiding(2));  // without the clock moving
    EXPECT_EQ(delegate->guiding(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(fake.texts().empty());
}

}  // namespace
