// A client that floods the application's INDI device with switch requests.
#include <sys/socket.h>

#include <algorithm>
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

    // Counted as the log file gets them: each line after its 24-byte time
    // stamp and a blank, with its line end.
    size_t bytes = 0;
    for (const std::string& line : log.lines()) {
        bytes += line.size() + 26;
    }
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(bytes, 8u * 1024) << "the clients' budget is 8 KiB of the log a second";
    // The rest is counted in one line once the second is over.
    loop().runFor(PeerLogBudget::period);
    EXPECT_TRUE(log.contains(std::string(kRemoteClientsPeer) + ": ... and "));
}

// Lines about clients that wait for the main queue while no status controller
// is connected (none yet, or gone at shutdown) go to the log as they stand,
// with the count of those that gave way: they wait within 64 KiB, each line
// counted with the name of the peer they share.
TEST(VPServerClientLines, GoToTheLogWithoutAStatusControllerWithin64KiB) {
    TestEnvironment environment;
    LogCapture log;
    const auto server = VPServer::create(nullptr);
    constexpr size_t waiting = 64 * 1024;
    // 64 lines of 1 KiB with the peer's name fill what may wait.
    const std::string filler(1024 - kRemoteClientsPeer.size(), 'x');
    const auto fill = [&] {
        for (size_t line = 0; line < waiting / 1024; ++line) {
            server->logClientLine(filler);
        }
    };
    const auto fillers = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.starts_with(filler); });
    };
    fill();
    environment.loop().runPending();
    EXPECT_EQ(fillers(), 64);
    EXPECT_FALSE(log.contains("not logged")) << "within 64 KiB nothing gives way";

    // Beyond, the oldest give way.
    log.clear();
    fill();
    server->logClientLine("INDI client dropped: the last line");
    environment.loop().runPending();
    EXPECT_TRUE(log.contains("INDI client dropped: the last line"));
    EXPECT_TRUE(log.contains("1 lines about INDI clients were not logged"));
    EXPECT_EQ(fillers(), 63);
}
