/*
 * Checks guide pulses on the LX200 mount: the commands for both axes go out at once, and the wait
 * lasts the longer pulse. An empty pulse only reports, and nothing is sent outside a connection. A
 * failed write is logged while the pulse still runs its course.
 */
#include "tests/drivers/mounts/LXMountFixture.h"

using namespace std::chrono_literals;

namespace {

class LXGuideLineTest : public LXMountLineTest {};

TEST_P(LXGuideLineTest, GuidePulsesRunOnBothAxesAtOnce) {
    connectSimple();
    expectPulse(0.5, -0.25, {":Mgw 500#", ":Mgs 250#"}, 500ms);
}

INSTANTIATE_ON_BOTH_LINES(LXGuideLineTest);

TEST_F(LXMountTest, PulseCommandsPerDirection) {
    connectSimple();
    // Negative RA pulses east and positive Dec north. The command truncates 12.3456 s to 12345 ms,
    // but the wait lasts the full 12345600 us.
    expectPulse(-2, 12.3456, {":Mge2000#", ":Mgn12345#"}, 12345600us);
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
    env.drainBackground();
    connectSimple();
    mount->disconnect();
    mount->guide(0.5, 0.5);
    env.drainBackground();
    EXPECT_TRUE(delegate->guiding().empty());
    EXPECT_TRUE(fake.texts().empty());
}

using LXMountOnTerminalTest = OnPseudoTerminal<LXMountFixture>;

TEST_F(LXMountOnTerminalTest, AFailedPulseWriteIsLogged) {
    connectSimple();
    fake.hangUp();
    mount->guide(0.5, 0);
    // The poll and the pulse, which waits out its 500 ms even though its command was not sent.
    ASSERT_TRUE(env.clock().waitForSleepers(2));
    EXPECT_TRUE(log.contains("Guide pulse :Mgw 500# was not sent"));
    env.clock().advance(500ms);
    ASSERT_TRUE(delegate->waitForGuiding(2));
}

}  // namespace
