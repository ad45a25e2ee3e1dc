// The client against Debian's INDI server with a device whose name is not
// ASCII: the name is mirrored byte for byte and commands reach the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "indi/client/INDIClient.h"
#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIParser.h"
#include "support/PXStream.h"
#include "tests/indi/client/FakeINDIController.h"
#include "tests/indi/client/RecordingClientDelegate.h"
#include "tests/testsupport/INDITestPeer.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

TEST(INDINonASCIIPeer, ADeviceNamedOutsideASCIIIsMirroredAndControlledByItsName) {
    TestEnvironment environment;
    // The name holds bytes above 0x7f, written as escapes so the source stays ASCII; the peer is
    // started with it as its device's name.
    const std::string name = "Cam\xc3\xa9ra \xc3\x9c";
    std::optional<INDITestPeer> peer(std::in_place, name);
    ASSERT_TRUE(peer->ready());

    auto controller = std::make_shared<FakeINDIController>();
    auto delegate = std::make_shared<RecordingClientDelegate>();
    controller->addDelegate(delegate);
    auto stream = PXStream::initWithHost(INDITestPeer::host, peer->port());
    ASSERT_TRUE(stream);
    const auto client = std::make_shared<INDIClient>(controller, INDITestPeer::host, peer->port(),
                                                     std::move(stream), false);
    controller->addClient(client);
    // The request is written before the parser thread starts, so the server's first answers wait
    // in the socket until they are read.
    client->stream().write("<getProperties version='1.7'/>");
    TestThread parser([client] { INDIParser(client->stream()).parseWithDelegate(client); });
    // The server's end of the connection ends the parser's read, also when an
    // assertion ends the test early.
    struct ServerGoesFirst {
        std::optional<INDITestPeer>& peer;
        ~ServerGoesFirst() { peer.reset(); }
    } serverGoesFirst{peer};
    const auto has = [](const std::string& line) {
        return [line](const Events& events) {
            return std::find(events.begin(), events.end(), line) != events.end();
        };
    };

    // On failure the server's log is printed, which shows whether the driver came up under that
    // name.
    ASSERT_TRUE(delegate->waitFor(has("added device " + name), 60s)) << peer->serverLog();
    ASSERT_TRUE(delegate->waitFor(has("defined property CONNECTION"), 60s));
    const auto devices = client->devices();
    // Exactly one device is expected: the peer serves only the device with this name, so another
    // entry would mean the name was split or mangled.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices.front()->name(), name);

    ASSERT_TRUE(devices.front()->newSwitchVector("CONNECTION", {{"CONNECT", true}}));
    EXPECT_TRUE(delegate->waitFor(has("updated item CONNECTION.CONNECT=On"), 60s));
    // The server's own listing must show the switch on under the same bytes, which proves the
    // command was addressed by the name as mirrored.
    EXPECT_EQ(peer->getProperties({name + ".CONNECTION.CONNECT"}),
              Events{name + ".CONNECTION.CONNECT=On"});
}
