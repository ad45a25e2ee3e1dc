// Controllers that stay silent, or trickle a reply without ever ending it, hold
// up neither connect nor disconnect: each reply has one deadline, and a
// disconnect (or an interrupt) ends whatever waits on the connection at once.
#include <chrono>
#include <string>
#include <vector>

#include "tests/drivers/mounts/LXMountFixture.h"
#include "tests/drivers/mounts/NexStarMountFixture.h"

using namespace std::chrono_literals;

namespace {

// Separate names give each family's interrupt tests their own suite; both are instantiated on both
// lines below.
class LXInterruptTest : public LXMountLineTest {};
class NexStarInterruptTest : public NexStarMountLineTest {};

TEST_P(LXInterruptTest, ASilentControllerHoldsUpNeitherConnectNorDisconnect) {
    // Runs the scenario twice, ended once by a disconnect and once by an interrupt, and the trace
    // names which round failed.
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "interrupted" : "disconnected");
        expectSilenceToEndAtTheDisconnect("\x06", interrupt);
        // The fake's records and a fresh delegate reset between rounds, so the interrupted round
        // checks only its own commands and notifications.
        fake.clear();
        delegate = std::make_shared<RecordingMountDelegate>();
    }
}

TEST_P(LXInterruptTest, DisconnectEndsAQueryAndAPulseUnderWay) {
    // Both LX query-and-pulse tests switch useSimpleLX on before calling the helper.
    env.settings().setBool("useSimpleLX", true);
    expectDisconnectToEndAQueryAndAPulse(":GR#");
}

TEST_P(LXInterruptTest, DisconnectEndsATrickledQueryAndAPulseUnderWay) {
    env.settings().setBool("useSimpleLX", true);
    expectDisconnectToEndAQueryAndAPulse(":GR#", NoReply::Trickle);
}

// A trickled reply to ":GVP#" still lets the connect succeed once its deadline passes, and the
// mount keeps the name "Meade LX/ETX".
TEST_P(LXInterruptTest, ATrickledReplyEndsAtItsDeadline) {
    auto connecting = connectThroughATrickle(":GVP#");
    ASSERT_TRUE(connecting.valid());
    EXPECT_TRUE(connecting.get());
    EXPECT_EQ(mount->name(), "Meade LX/ETX");
    EXPECT_EQ(delegate->connected(), std::vector<bool>{true});
}

TEST_P(NexStarInterruptTest, ASilentControllerHoldsUpNeitherConnectNorDisconnect) {
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "interrupted" : "disconnected");
        expectSilenceToEndAtTheDisconnect("KX", interrupt);
        fake.clear();
        delegate = std::make_shared<RecordingMountDelegate>();
    }
}

TEST_P(NexStarInterruptTest, DisconnectEndsAQueryAndAPulseUnderWay) {
    expectDisconnectToEndAQueryAndAPulse("E");
}

TEST_P(NexStarInterruptTest, DisconnectEndsATrickledQueryAndAPulseUnderWay) {
    expectDisconnectToEndAQueryAndAPulse("E", NoReply::Trickle);
}

// Unlike the LX case, a trickle on the NexStar echo fails the whole connect, reported as an
// invalid echo.
TEST_P(NexStarInterruptTest, ATrickledReplyEndsAtItsDeadline) {
    auto connecting = connectThroughATrickle("KX");
    ASSERT_TRUE(connecting.valid());
    EXPECT_FALSE(connecting.get());
    EXPECT_EQ(delegate->messages(),
              (std::vector<RecordingMountDelegate::Message>{{true, "Invalid echo response!"}}));
}

INSTANTIATE_ON_BOTH_LINES(LXInterruptTest);
INSTANTIATE_ON_BOTH_LINES(NexStarInterruptTest);

}  // namespace
