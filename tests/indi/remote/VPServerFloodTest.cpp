// A client that floods the application's INDI device with switch requests.
#include <string>

#include "indi/server/INDIConnection.h"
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
    EXPECT_LE(loop().pendingCount() - before, INDIConnection::maxWaitingRequests);
    EXPECT_TRUE(log.contains("INDI client dropped: too many requests waiting"));

    // What waited is carried out, and the others are served as before.
    loop().runPending();
    EXPECT_EQ(loop().pendingCount(), 0u);
    EXPECT_TRUE(
        request("<newSwitchVector device='VelmoPilot' name='GUIDE'><oneSwitch "
                "name='STOP'>On</oneSwitch></newSwitchVector>\n",
                "setSwitchVector", "GUIDE", "Busy"));
}
