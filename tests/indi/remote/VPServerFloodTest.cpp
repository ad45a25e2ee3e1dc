// A client that floods the application's INDI device with switch requests.
#include <sys/socket.h>

#include <string>

#include "guiding/VPStatusPeers.h"
#include "indi/remote/VPServer.h"
#include "indi/server/INDIConnection.h"
#include "support/PeerLogBudget.h"
#include "tests/indi/remote/RemoteFixture.h"

TEST_F(RemoteTest, AFloodOfSwitchRequestsQueuesOnlyItsShareAndEndsItsClient) {
    observer = definedClient();
    const size_t before = loop().pendingCount();
    // Far more requests than may wait, while the main queue does not run.
    std::string flood;
    for (int index = 0; index < 1000; ++index) {
        flood += "<newSwitchVector device='VelmoPilot' name='NOTHING'><oneSwitch name='X" +
                 std::to_string(index) + "'>On</oneSwitch></newSwitchVector>\n";
    }
    RawClient flooder(port());
    ASSERT_TRUE(flooder.send(flood));
    EXPECT_TRUE(flooder.waitForEnd());
    // Its requests, and the block that logs its drop.
    EXPECT_LE(loop().pendingCount() - before, INDIConnection::maxWaitingRequests + 1);

    // What waited is carried out, and the others are served as before.
    loop().runPending();
    EXPECT_EQ(loop().pendingCount(), 0u);
    EXPECT_TRUE(log.contains("INDI client dropped: too many requests waiting"));
    EXPECT_TRUE(
        request("<newSwitchVector device='VelmoPilot' name='GUIDE'><oneSwitch "
                "name='STOP'>On</oneSwitch></newSwitchVector>\n",
                "setSwitchVector", "GUIDE", "Busy"));
}

// Clients that come, ask for one property and reset their connections, one
// after the other: what the server logs about them, however many, is what the
// budget of its clients allows.
TEST_F(RemoteTest, AStormOfClientsLogsNoMoreThanTheirBudget) {
    observer = definedClient();
    loop().runPending();
    log.clear();
    // Each costs a line: a few hundred fill the budget of a second (the
    // manual clock stands still).
    constexpr int storm = 400;
    for (int index = 0; index < storm; ++index) {
        RawClient client(port());
        ASSERT_TRUE(client.send("<getProperties version='1.7' name='CCD_INFO'/>\n"));
        ASSERT_TRUE(client.waitFor("name='CCD_INFO'"));
        const linger reset{1, 0};
        ASSERT_EQ(::setsockopt(client.descriptor(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset),
                  0);
    }
    // Once only the observer is left, each has ended and said what it had to.
    ASSERT_TRUE(loop().runUntil([&] { return interface->indiServer()->connectionCount() == 1; }));
    loop().runPending();

    size_t bytes = 0;
    for (const std::string& line : log.lines()) {
        bytes += line.size();
    }
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(bytes, PeerLogBudget::bytesPerSecond);
    // The rest is counted in one line once the second is over.
    loop().runFor(PeerLogBudget::period);
    EXPECT_TRUE(log.contains(std::string(kRemoteClientsPeer) + ": ... and "));
}

// Lines about clients that wait for the main queue while no status controller
// is connected (none yet, or gone at shutdown) go to the log as they stand,
// with the count of those that gave way.
TEST(VPServerClientLines, GoToTheLogWithoutAStatusController) {
    TestEnvironment environment;
    LogCapture log;
    const auto server = VPServer::create(nullptr);
    const std::string filler(1000, 'x');
    for (size_t line = 0; line * filler.size() < 2 * VPServer::clientLineBytes; ++line) {
        server->logClientLine(filler);
    }
    server->logClientLine("INDI client dropped: the last line");
    environment.loop().runPending();
    EXPECT_TRUE(log.contains("INDI client dropped: the last line"));
    EXPECT_TRUE(log.contains("lines about INDI clients were not logged"));
    EXPECT_TRUE(log.contains(filler));
}
