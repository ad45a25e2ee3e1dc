#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "indi/discovery/LocalServices.h"
#include "support/Log.h"
#include "tests/indi/discovery/FakeServiceDiscovery.h"
#include "tests/indi/server/ServerTestSupport.h"
#include "tests/testsupport/ChildProcess.h"
#include "tests/testsupport/OpenDescriptors.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;

namespace {

class INDIApplicationServerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.init("Test Server")); }

    int port() const { return server_.listeningPort(); }

    // A client that has received every def vector of the device.
    std::unique_ptr<RawClient> definedClient() {
        auto client = std::make_unique<RawClient>(port());
        EXPECT_TRUE(client->send("<getProperties version='1.7'/>\n"));
        EXPECT_TRUE(client->waitFor("<defNumberVector device='Test Device' name='STATS'"));
        return client;
    }

    FakeServiceDiscovery discovery_;
    TestDeviceServer server_{discovery_};
};

std::vector<std::string> toolOutput(const std::vector<std::string>& arguments) {
    const auto run = runProgram(arguments, 60s);
    if (!run) {
        return {};
    }
    auto lines = run->lines();
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

TEST_F(INDIApplicationServerTest, ListensOnAPortOfItsOwnAndPublishesIt) {
    EXPECT_GT(port(), 0);
    const auto services = localServices();
    EXPECT_TRUE(std::any_of(services.begin(), services.end(), [&](const ServiceRecord& service) {
        return service.name == "Test Server" && service.type == "_indi._tcp" &&
               service.tcpPort() == port();
    }));
}

TEST_F(INDIApplicationServerTest, StandardToolsListAndSetTheDevice) {
    if (findProgram("indi_getprop").empty() || findProgram("indi_setprop").empty()) {
        GTEST_SKIP() << "the INDI command line tools are not installed";
    }
    const std::string portText = std::to_string(port());
    EXPECT_EQ(toolOutput({"indi_getprop", "-h", "127.0.0.1", "-p", portText, "-t", "2",
                          "Test Device.*.*"}),
              (std::vector<std::string>{"Test Device.EXPOSURE.SECONDS=1", "Test Device.MODE.A=On",
                                        "Test Device.MODE.B=Off", "Test Device.NOTE.TEXT=hello",
                                        "Test Device.STATS.RMS=0.5"}));

    // Out of the item's range: stored as given.
    const auto observer = definedClient();
    const auto set = runProgram({"indi_setprop", "-h", "127.0.0.1", "-p", portText, "-t", "2",
                                 "Test Device.EXPOSURE.SECONDS=42"},
                                60s);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->exitCode, 0);
    ASSERT_TRUE(observer->waitFor("<setNumberVector device='Test Device' name='EXPOSURE'"));
    EXPECT_EQ(server_.valueOf("EXPOSURE", "SECONDS"), "42");
    const auto answer = observer->received().substr(observer->received().find("<setNumberVector"));
    EXPECT_NE(answer.find("group='Main' label='Exposure' state='Ok' perm='rw'"), std::string::npos)
        << answer;
    EXPECT_NE(answer.find(">42</oneNumber>"), std::string::npos) << answer;
}

TEST_F(INDIApplicationServerTest, GetPropertiesAnswersTheAskingClientWithWhatMatches) {
    auto first = definedClient();
    for (const char* property : {"EXPOSURE", "NOTE", "MODE", "STATS"}) {
        EXPECT_EQ(occurrences(first->received(), std::string("name='") + property + "'"), 1u)
            << property;
    }
    EXPECT_NE(first->received().find("rule='OneOfMany'"), std::string::npos);

    RawClient second(port());
    // Nothing for another device; one property of every device; then everything.
    ASSERT_TRUE(
        second.send("<getProperties version='1.7' device='Other'/>"
                    "<getProperties version='1.7' property='MODE'/>"
                    "<getProperties version='1.7'/>"));
    ASSERT_TRUE(second.waitFor("name='STATS'"));
    EXPECT_EQ(occurrences(second.received(), "Vector device="), 5u) << second.received();
    // The answers went to the second client alone: the first has none of them
    // by the time a broadcast handed over after them reaches it.
    server_.write("<message n='after'/>\n");
    ASSERT_TRUE(first->waitFor("n='after'"));
    EXPECT_EQ(occurrences(first->received(), "name='MODE'"), 1u) << first->received();
}

TEST_F(INDIApplicationServerTest, NewVectorsChangeOnlyWritablePropertiesOfTheirKind) {
    auto client = definedClient();
    // Read-only, and a text vector naming a switch property: both silent. The
    // switch vector after them is answered, so they were handled before it.
    ASSERT_TRUE(client->send(
        "<newNumberVector device='Test Device' name='STATS'><oneNumber name='RMS'>9</oneNumber>"
        "</newNumberVector>"
        "<newTextVector device='Test Device' name='MODE'><oneText name='A'>Off</oneText>"
        "</newTextVector>"
        "<newSwitchVector device='Test Device' name='MODE'><oneSwitch name='B'>On</oneSwitch>"
        "<oneSwitch name='C'>On</oneSwitch></newSwitchVector>"));
    ASSERT_TRUE(client->waitFor("<setSwitchVector"));
    EXPECT_EQ(client->received().find("<setNumberVector"), std::string::npos);
    EXPECT_EQ(server_.valueOf("STATS", "RMS"), "0.5");
    // No rule is enforced: A stays On beside B.
    EXPECT_EQ(server_.valueOf("MODE", "A"), "On");
    EXPECT_EQ(server_.valueOf("MODE", "B"), "On");
    const auto answer = client->received().substr(client->received().find("<setSwitchVector"));
    EXPECT_NE(answer.find("state='Ok'"), std::string::npos);
    EXPECT_NE(answer.find("<oneSwitch name='A'>On</oneSwitch>"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<oneSwitch name='B'>On</oneSwitch>"), std::string::npos) << answer;
}

TEST_F(INDIApplicationServerTest, BroadcastsReachEveryClientInOrder) {
    auto first = definedClient();
    auto second = definedClient();
    for (int index = 0; index < 200; ++index) {
        server_.write("<message n='" + std::to_string(index) + "'/>\n");
    }
    for (auto* client : {first.get(), second.get()}) {
        ASSERT_TRUE(client->waitFor("n='199'"));
        const auto& text = client->received();
        size_t last = 0;
        for (int index = 0; index < 200; ++index) {
            const auto at = text.find("n='" + std::to_string(index) + "'");
            ASSERT_NE(at, std::string::npos) << index;
            EXPECT_GE(at, last) << index;
            last = at;
        }
    }
}

TEST_F(INDIApplicationServerTest, AClientThatLeavesIsRemovedAndItsSocketClosed) {
    auto staying = definedClient();
    const size_t before = openDescriptors();
    {
        auto leaving = definedClient();
        ASSERT_TRUE(eventually([&] { return server_.connectionCount() == 2; }));
    }
    EXPECT_TRUE(eventually([&] { return server_.connectionCount() == 1; }));
    EXPECT_TRUE(eventually([&] { return openDescriptors() == before; }))
        << openDescriptors() << " open, " << before << " before";
    server_.write("<message n='after'/>\n");
    EXPECT_TRUE(staying->waitFor("n='after'"));
}

TEST_F(INDIApplicationServerTest, EachClientThatLeavesIsLoggedOnceWhateverIsSentToIt) {
    auto staying = definedClient();
    LogCapture log;
    constexpr int kLeaving = 20;
    for (int round = 0; round < kLeaving; ++round) {
        auto leaving = definedClient();
        ASSERT_TRUE(eventually([&] { return server_.connectionCount() == 2; }));
        // Closed with a reset, while the server keeps broadcasting: its sends to
        // the gone client fail until the connection has left.
        const linger reset{1, 0};
        ASSERT_EQ(::setsockopt(leaving->descriptor(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset),
                  0);
        leaving->close();
        int sent = 0;
        ASSERT_TRUE(eventually([&] {
            server_.write("<message n='" + std::to_string(round) + "." + std::to_string(sent++) +
                          "'/>\n");
            return server_.connectionCount() == 1;
        }));
    }
    server_.write("<message n='last'/>\n");
    ASSERT_TRUE(staying->waitFor("n='last'"));
    // By the read or by the send that met the reset first, never by both.
    const auto lines = log.lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) {
                          return line == "read: Connection reset by peer" ||
                                 line.starts_with("write() failed - Connection reset by peer");
                      }),
        kLeaving);
    EXPECT_EQ(lines.size(), static_cast<size_t>(kLeaving));
}

// Whatever clients do, every line about them goes through the one function a
// subclass holds to its clients' budget; a client that closes logs nothing.
TEST_F(INDIApplicationServerTest, EveryLineAboutAClientGoesThroughTheClientLog) {
    LogCapture log;
    // Closes are no error: after a whole request, before any, and by the
    // standard tool once it has set a value.
    for (const bool asks : {true, false}) {
        auto client = asks ? definedClient() : std::make_unique<RawClient>(port());
        ASSERT_TRUE(eventually([&] { return server_.connectionCount() == 1; }));
        // Everything sent is read: a close with bytes unread would be a reset.
        ASSERT_TRUE(!asks || client->waitFor("</defNumberVector>", 2));
        client->close();
        ASSERT_TRUE(eventually([&] { return server_.connectionCount() == 0; }));
    }
    if (!findProgram("indi_setprop").empty()) {
        const auto set = runProgram({"indi_setprop", "-h", "127.0.0.1", "-p",
                                     std::to_string(port()), "-t", "30", "Test Device.NOTE.TEXT=x"},
                                    60s);
        ASSERT_TRUE(set);
        EXPECT_EQ(set->exitCode, 0);
        ASSERT_TRUE(eventually([&] { return server_.connectionCount() == 0; }));
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>());

    // A reset is logged, once.
    auto reset = definedClient();
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(reset->descriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    reset->close();
    // A full table: the next newcomer takes the place of a client that never
    // spoke.
    std::vector<std::unique_ptr<RawClient>> silent;
    for (size_t index = 0; index <= INDIApplicationServer::maxClients; ++index) {
        silent.push_back(std::make_unique<RawClient>(port()));
    }
    ASSERT_TRUE(eventually([&] {
        return log.contains("read: Connection reset by peer") &&
               log.contains(", its place is taken");
    }));
    silent.clear();
    ASSERT_TRUE(eventually([&] { return server_.connectionCount() == 0; }));
    auto logged = log.lines();
    auto told = server_.clientLines();
    std::sort(logged.begin(), logged.end());
    std::sort(told.begin(), told.end());
    EXPECT_EQ(logged, told);
}

TEST_F(INDIApplicationServerTest, AClientThatNeverReadsIsDroppedWhileTheOthersReceiveInOrder) {
    // The stalled client offers a tiny receive window, so the server's queue
    // for it fills soon.
    UniqueDescriptor stalled(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int small = 4096;
    ASSERT_EQ(::setsockopt(stalled.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto reader = std::make_unique<RawClient>(port());
    ASSERT_TRUE(eventually([&] { return server_.connectionCount() == 2; }));

    // The reader keeps up: a text is handed over only once the reader has
    // received all but the last `window` texts, so at most 1 MiB waits for it,
    // well below the bound, while everything waits for the stalled client.
    constexpr int count = 256;
    constexpr int window = 16;
    const std::string payload(64 * 1024, 'x');
    static_assert(size_t{window} * (64 * 1024 + 32) < INDIApplicationServer::maxQueuedBytes);
    LogCapture log;
    for (int index = 0; index < count; ++index) {
        if (index >= window) {
            ASSERT_TRUE(reader->waitFor("</m>", static_cast<size_t>(index - window + 1))) << index;
        }
        server_.write("<m n='" + std::to_string(index) + "'>" + payload + "</m>");
    }
    ASSERT_TRUE(reader->waitFor("</m>", count));
    const auto& text = reader->received();
    size_t last = 0;
    for (int index = 0; index < count; ++index) {
        const auto at = text.find("<m n='" + std::to_string(index) + "'>");
        ASSERT_NE(at, std::string::npos) << index;
        ASSERT_GE(at, last) << index;
        last = at;
    }
    EXPECT_TRUE(eventually([&] { return server_.connectionCount() == 1; }));
    // Only the stalled client was dropped, with one line: the sender's, once
    // its queue would pass the bound; or, when handing that much over took
    // the machine longer than the connection's patience (25 s), the system's
    // time-out of its closed window, met by the send or the read.
    const auto lines = log.lines();
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("INDI client dropped") != std::string::npos ||
                                       line.find("Connection timed out") != std::string::npos;
                            }),
              1)
        << all;
}

TEST(INDIApplicationServerPlaces, ClientsBeyondTheLimitAreRefusedWhileEveryOneIsNew) {
    // Sixteen clients that have just asked for everything, four from each of
    // four addresses, keep their places against a newcomer from one of them.
    const auto clock = std::make_shared<ManualClock>();
    FakeServiceDiscovery discovery;
    TestDeviceServer server(discovery, clock);
    ASSERT_TRUE(server.init("Test Server"));
    const auto definedClient = [&](const std::string& from) {
        auto client = std::make_unique<RawClient>(server.listeningPort(), from);
        EXPECT_TRUE(client->send("<getProperties version='1.7'/>\n"));
        EXPECT_TRUE(client->waitFor("<defNumberVector device='Test Device' name='STATS'"));
        return client;
    };
    static_assert(INDIApplicationServer::maxClients == 4 * INDIApplicationServer::settlingPlaces);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (size_t index = 0; index < INDIApplicationServer::maxClients; ++index) {
        clients.push_back(definedClient("127.0.0." + std::to_string(1 + index / 4)));
    }
    ASSERT_EQ(server.connectionCount(), INDIApplicationServer::maxClients);
    LogCapture log;
    for (int attempt = 0; attempt < 3; ++attempt) {
        RawClient refused(server.listeningPort());
        EXPECT_TRUE(refused.waitForEnd());
    }
    EXPECT_EQ(server.connectionCount(), INDIApplicationServer::maxClients);
    // Logged once for the three.
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("INDI client refused: 16 clients are connected") !=
                                       std::string::npos;
                            }),
              1);

    // A place that frees up can be taken again.
    clients.pop_back();
    ASSERT_TRUE(eventually(
        [&] { return server.connectionCount() == INDIApplicationServer::maxClients - 1; }));
    auto next = definedClient("127.0.0.1");
    EXPECT_NE(next->received().find("name='STATS'"), std::string::npos);
    // Once settled, the one quiet longest gives way to the next newcomer.
    clock->advance(INDIApplicationServer::settleTime);
    auto last = definedClient("127.0.0.1");
    EXPECT_TRUE(clients.front()->waitForEnd());
    EXPECT_TRUE(log.contains("INDI client dropped: quiet for 10 s, its place is taken"));
}

// GCC and clang tell a sanitizer build in different ways.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VP_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VP_SANITIZED_BUILD 1
#endif
#endif

TEST_F(INDIApplicationServerTest, AFailingAcceptPausesAndRecovers) {
#if defined(VP_SANITIZED_BUILD)
    // The sanitizers' runtime checks need descriptors of their own, which this
    // test takes away.
    GTEST_SKIP() << "runs without sanitizers only";
#endif
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit original = limit;
    LogCapture log;
    UniqueDescriptor client;
    bool failed = false;
    // Everything the sanitizers may check is prepared before the table is full.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto acceptFailed = [&log] { return log.contains("accept() failed - "); };
    {
        // Fill the descriptor table but for the client's own socket, so that
        // the server's accept finds no room.
        limit.rlim_cur = allOpenDescriptors() + 64;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        std::vector<UniqueDescriptor> filler;
        for (UniqueDescriptor spare(::dup(0)); spare; spare = UniqueDescriptor(::dup(0))) {
            filler.push_back(std::move(spare));
        }
        filler.pop_back();
        client = UniqueDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (client) {
            ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            failed = eventually(acceptFailed);
        }
        filler.clear();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    }
    ASSERT_TRUE(client);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(log.contains("(24)"));
    // The thread goes on accepting once descriptors are free again.
    EXPECT_TRUE(eventually([&] { return server_.connectionCount() == 1; }));
}

TEST_F(INDIApplicationServerTest, StoppingEndsTheAcceptThreadAndEveryConnection) {
    auto client = definedClient();
    // On a thread of its own: a stop that never ends fails with a message.
    TestThread stopping([this] { server_.stopServing(); });
    ASSERT_TRUE(stopping.join("stopServing() did not end"));
    EXPECT_EQ(server_.serverSocket(), -1);
    EXPECT_EQ(server_.connectionCount(), 0u);
    EXPECT_TRUE(client->waitForEnd());
    EXPECT_FALSE(connectToHost("127.0.0.1", port()));
}
