#include "support/Dispatch.h"
#include "tests/drivers/mounts/NexStarMountFixture.h"

using namespace std::chrono_literals;

namespace {

class NexStarGuideLineTest : public NexStarMountLineTest {};

TEST_P(NexStarGuideLineTest, PulsesRunOnBothMotorsAtOnce) {
    connectAndClear();
    const auto start = env.clock().now();

    mount->guide(0.5, -0.25);
    ASSERT_TRUE(fake.waitForCommands(2));
    ASSERT_TRUE(env.clock().waitForSleepers(2));  // the poll and the pulse
    const auto commands = fake.commands();
    EXPECT_EQ(commands[0].text, bytes({0x50, 4, 16, 38, 0x32, 50, 0, 0}));
    EXPECT_EQ(commands[1].text, bytes({0x50, 4, 17, 38, 0xCE, 25, 0, 0}));
    EXPECT_EQ(commands[0].time, start);
    EXPECT_EQ(commands[1].time, start);
    EXPECT_EQ(delegate->guiding(), std::vector<bool>{true});

    env.clock().advance(499ms);
    EXPECT_EQ(env.clock().sleeperCount(), 2);
    env.clock().advance(1ms);
    ASSERT_TRUE(delegate->waitForGuiding(2));
    EXPECT_EQ(delegate->guiding(), (std::vector<bool>{true, false}));
}

INSTANTIATE_ON_BOTH_LINES(NexStarGuideLineTest);

TEST_F(NexStarMountTest, PulseDurationsAndWaits) {
    connectAndClear();
    struct Case {
        const char* scenario;
        double ra;
        double dec;
        std::vector<std::string> messages;
        std::chrono::microseconds wait;
    };
    const Case cases[] = {
        {"east only", -1.234, 0, {bytes({0x50, 4, 16, 38, 0xCE, 123, 0, 0})}, 1234000us},
        {"north only", 0, 2, {bytes({0x50, 4, 17, 38, 0x32, 200, 0, 0})}, 2s},
        // The duration byte holds 2.55 s; a longer pulse is cut to that.
        {"beyond the duration byte",
         3,
         -0.1,
         {bytes({0x50, 4, 16, 38, 0x32, 255, 0, 0}), bytes({0x50, 4, 17, 38, 0xCE, 10, 0, 0})},
         2550000us},
        // Shorter than a hundredth: sent with 0 and still waited for.
        {"a few milliseconds", 0.004, 0, {bytes({0x50, 4, 16, 38, 0x32, 0, 0, 0})}, 4000us},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        fake.clear();
        const size_t notified = delegate->guiding().size();

        mount->guide(c.ra, c.dec);
        ASSERT_TRUE(fake.waitForCommands(c.messages.size()));
        ASSERT_TRUE(env.clock().waitForSleepers(2));
        EXPECT_EQ(passedThrough(), c.messages);
        env.clock().advance(c.wait - 1us);
        EXPECT_EQ(delegate->guiding().size(), notified + 1);
        env.clock().advance(1us);
        ASSERT_TRUE(delegate->waitForGuiding(notified + 2));
        drainBackgroundQueue();
    }
    EXPECT_TRUE(log.contains("Guide pulse of 3.000 s on motor 16 cut to 2.55 s"));
}

TEST_F(NexStarMountTest, AnEmptyPulseOnlyNotifies) {
    connectAndClear();
    mount->guide(0, 0);
    ASSERT_TRUE(delegate->waitForGuiding(2));  // without the clock moving
    EXPECT_EQ(delegate->guiding(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(fake.texts().empty());
}

}  // namespace
