#include "tests/drivers/mounts/LXMountFixture.h"

using namespace std::chrono_literals;

namespace {

class LXGuideLineTest : public LXMountLineTest {};

TEST_P(LXGuideLineTest, GuidePulsesRunOnBothAxesAtOnce) {
    connectSimple();
    const auto start = env.clock().now();

    mount->guide(0.5, -0.25);
    ASSERT_TRUE(fake.waitForCommands(2));
    ASSERT_TRUE(env.clock().waitForSleepers(2));  // the poll and the pulse
    const auto commands = fake.commands();
    EXPECT_EQ(commands[0].text, ":Mgw 500#");
    EXPECT_EQ(commands[1].text, ":Mgs 250#");
    EXPECT_EQ(commands[0].time, start);
    EXPECT_EQ(commands[1].time, start);
    EXPECT_EQ(delegate->guiding(), std::vector<bool>{true});

    env.clock().advance(499ms);
    EXPECT_EQ(env.clock().sleeperCount(), 2);
    env.clock().advance(1ms);
    ASSERT_TRUE(delegate->waitForGuiding(2));
    EXPECT_EQ(delegate->guiding(), (std::vector<bool>{true, false}));
}

INSTANTIATE_ON_BOTH_LINES(LXGuideLineTest);

TEST_F(LXMountTest, PulseCommandsPerDirection) {
    connectSimple();
    mount->guide(-2, 12.3456);
    ASSERT_TRUE(fake.waitForCommands(2));
    EXPECT_EQ(fake.texts(), (std::vector<std::string>{":Mge2000#", ":Mgn12345#"}));
    ASSERT_TRUE(env.clock().waitForSleepers(2));
    env.clock().advance(12345600us);
    ASSERT_TRUE(delegate->waitForGuiding(2));
}

TEST_F(LXMountTest, AnEmptyPulseOnlyNotifies) {
    connectSimple();
    mount->guide(0, 0);
    ASSERT_TRUE(delegate->waitForGuiding(2));  // without the clock moving
    EXPECT_EQ(delegate->guiding(), (std::vector<bool>{true, false}));
    EXPECT_EQ(writtenUpToMarker(), std::vector<std::string>{});
}

TEST_F(LXMountTest, NoPulsesBeforeConnectOrAfterDisconnect) {
    mount->guide(0.5, 0.5);
    drainBackgroundQueue();
    connectSimple();
    mount->disconnect();
    mount->guide(0.5, 0.5);
    drainBackgroundQueue();
    EXPECT_TRUE(delegate->guiding().empty());
    EXPECT_TRUE(fake.texts().empty());
}

class LXMountOnTerminalTest : public LXMountFixture, public testing::Test {
  protected:
    LXMountOnTerminalTest() : LXMountFixture(LXFakeController::Line::PseudoTerminal) {}
};

TEST_F(LXMountOnTerminalTest, AFailedPulseWriteIsLogged) {
    connectSimple();
    fake.hangUp();
    mount->guide(0.5, 0);
    ASSERT_TRUE(env.clock().waitForSleepers(2));
    EXPECT_TRUE(log.contains("Guide pulse :Mgw 500# was not sent"));
    env.clock().advance(500ms);
    ASSERT_TRUE(delegate->waitForGuiding(2));
}

}  // namespace
