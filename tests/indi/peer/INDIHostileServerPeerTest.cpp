// A hostile server beside a real one, both connected through the
// application's INDI controller: the hostile one is dropped for what it sends,
// the real one stays connected and goes on answering.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "indi/client/INDIClient.h"
#include "indi/client/INDIController.h"
#include "indi/client/INDIManualServers.h"
#include "indi/protocol/INDIDevice.h"
#include "support/FirstRun.h"
#include "support/Log.h"
#include "tests/indi/client/RecordingClientDelegate.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/INDITestPeer.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

namespace {

// Generous bound for a simulator on a busy machine.
constexpr auto hostilePeerBound = 60s;

bool heardLine(const RecordingClientDelegate& recorder, const std::string& line) {
    return recorder.waitFor(
        [&](const Events& events) {
            return std::find(events.begin(), events.end(), line) != events.end();
        },
        hostilePeerBound);
}

std::shared_ptr<INDIClient> clientOnPort(const INDIController& controller, int port) {
    for (const auto& client : controller.clients()) {
        if (client->port() == port) {
            return client;
        }
    }
    return nullptr;
}

}  // namespace

TEST(INDIHostileServerBesideARealOne, TheRealServerStaysConnected) {
    INDITestPeer peer;
    ASSERT_TRUE(peer.ready());
    TestEnvironment environment;
    initializeDefaults("");
    LogCapture log;
    const LoopbackListener hostile;
    INDIController::Options options;
    options.clock = std::make_shared<SystemClock>();
    const auto controller = std::make_shared<INDIController>(false, options);
    const auto recorder = std::make_shared<RecordingClientDelegate>();
    controller->addDelegate(recorder);
    storeManualINDIServers(environment.settings(), {manualINDIServer("127.0.0.1", peer.port()),
                                                    manualINDIServer("127.0.0.1", hostile.port())});
    controller->initialize();
    struct ShutDown {
        std::shared_ptr<INDIController> controller;
        ~ShutDown() { controller->shutdown(); }
    } shutDown{controller};

    ASSERT_TRUE(heardLine(*recorder, "defined property CONNECTION")) << peer.serverLog();
    const auto real = clientOnPort(*controller, peer.port());
    ASSERT_TRUE(real);
    const UniqueDescriptor connection = hostile.accept(hostilePeerBound);
    ASSERT_TRUE(connection);

    // Forty devices with names of a million bytes, and no reading: what the
    // client would say of them must not go to the real server.
    TestThread attack([socket = connection.get()] {
        for (int device = 0; device < 40; ++device) {
            const std::string name = std::string(1000000, 'h') + std::to_string(device);
            if (!sendBytes(socket, "<defTextVector device='" + name +
                                       "' name='P' group='G' state='Idle' perm='ro'/>")) {
                return;  // dropped
            }
        }
    });
    // However the test leaves, the attack's sends end before its thread is joined.
    const auto endAttack = [socket = connection.get()] { ::shutdown(socket, SHUT_RDWR); };
    const struct EndAttackAtExit {
        std::function<void()> end;
        ~EndAttackAtExit() { end(); }
    } endAttackAtExit{endAttack};
    const std::string where = "127.0.0.1:" + std::to_string(hostile.port());
    ASSERT_TRUE(environment.loop().runUntil(
        [&] { return log.contains("INDI parser thread " + where + " finished"); },
        hostilePeerBound));
    attack.join("the hostile server's sends went on after the client dropped it", endAttack);
    EXPECT_TRUE(log.contains("INDI server " + where + " dropped: xml value too long"));

    // The real server kept its connection, and answers through it.
    EXPECT_EQ(clientOnPort(*controller, peer.port()), real);
    EXPECT_FALSE(log.contains("INDI server 127.0.0.1:" + std::to_string(peer.port())));
    const Events events = recorder->events();
    EXPECT_EQ(std::count(events.begin(), events.end(),
                         std::string("removed device ") + INDITestPeer::ccdDevice),
              0);
    // The server's first CONNECTION may be another device's: the camera is waited for.
    std::shared_ptr<INDIDevice> ccd;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& device : real->devices()) {
                if (device->name() == INDITestPeer::ccdDevice) {
                    ccd = device;
                }
            }
            return ccd != nullptr;
        },
        hostilePeerBound))
        << "the real server's camera was never defined; heard "
        << ::testing::PrintToString(recorder->events());
    ccd->newSwitchVector("DEBUG", {{"ENABLE", true}});
    EXPECT_TRUE(heardLine(*recorder, "updated item DEBUG.ENABLE=On"))
        << ::testing::PrintToString(recorder->events()) << peer.serverLog();
}
