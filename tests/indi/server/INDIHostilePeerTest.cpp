// Hostile and vanished clients of the application's INDI server, each a small
// script on a loopback socket, while an ordinary client goes on being served.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/Log.h"
#include "tests/indi/discovery/FakeServiceDiscovery.h"
#include "tests/indi/server/ServerTestSupport.h"
#include "tests/testsupport/ChildProcess.h"

using namespace std::chrono_literals;

namespace {

class INDIHostilePeerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.init("Test Server")); }

    int port() const { return server_.listeningPort(); }

    std::unique_ptr<RawClient> definedClient() {
        auto client = std::make_unique<RawClient>(port());
        EXPECT_TRUE(client->send("<getProperties version='1.7'/>\n"));
        EXPECT_TRUE(client->waitFor("<defNumberVector device='Test Device' name='STATS'"));
        return client;
    }

    // The observer still gets what is broadcast.
    void expectServed(RawClient& observer) {
        const std::string text = "<message n='" + std::to_string(++broadcasts_) + "'/>\n";
        server_.write(text);
        EXPECT_TRUE(observer.waitFor(text));
    }

    size_t linesWith(const LogCapture& log, std::string_view fragment) const {
        const auto lines = log.lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.find(fragment) != std::string::npos;
        }));
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    FakeServiceDiscovery discovery_;
    TestDeviceServer server_{discovery_, clock_};
    int broadcasts_ = 0;
};

// A peer that sends the opening, then piece after piece, until the server
// hangs up or far more than any budget has gone out.
struct Flood {
    const char* name;
    std::string opening;
    std::function<std::string(size_t)> piece;
    const char* reason;
};

constexpr size_t floodBound = size_t{32} << 20;

std::string runsCutBy(const std::string& separator) {
    return std::string(30000, 'r') + separator;
}

}  // namespace

TEST_F(INDIHostilePeerTest, APeerBeyondItsBudgetIsDroppedWithOneLineWhileOthersCarryOn) {
    const std::string text =
        "<newTextVector device='Test Device' name='NOTE'><oneText name='TEXT'>";
    const std::vector<Flood> floods = {
        {"text in runs cut by comments", text, [](size_t) { return runsCutBy("<!-- c -->"); },
         "xml value too long"},
        {"text in runs cut by processing instructions", text,
         [](size_t) { return runsCutBy("<?pi x?>"); }, "xml value too long"},
        {"text in runs cut by declarations", text, [](size_t) { return runsCutBy("<!DOCTYPE d>"); },
         "xml value too long"},
        {"a vector of endless distinct one elements",
         "<newSwitchVector device='Test Device' name='MODE'>",
         [](size_t index) {
             return "<oneSwitch name='S" + std::to_string(index) + "'>On</oneSwitch>";
         },
         "too many xml items"},
        {"one elements outside any vector", "",
         [](size_t index) {
             return "<oneNumber name='N" + std::to_string(index) + "'>1</oneNumber>";
         },
         "too many xml items"},
        {"a BLOB",
         "<newBLOBVector device='Test Device' name='B'><oneBLOB name='B' size='9' "
         "format='.fits'>",
         [](size_t) { return std::string(4096, 'A'); }, "xml token too long"},
        {"attributes of one start tag together", "<newTextVector device='Test Device' name='NOTE'",
         [](size_t index) {
             return " a" + std::to_string(index) + "='" + std::string(30000, 'v') + "'";
         },
         "xml value too long"},
    };
    auto observer = definedClient();
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.name);
        LogCapture log;
        RawClient hostile(port());
        ASSERT_TRUE(hostile.send(flood.opening));
        size_t sent = 0;
        for (size_t index = 0; sent < floodBound; ++index) {
            const std::string piece = flood.piece(index);
            if (!hostile.send(piece)) {
                break;
            }
            sent += piece.size();
        }
        EXPECT_TRUE(hostile.waitForEnd());
        EXPECT_TRUE(eventually([&] { return server_.connectionCount() == 1; }));
        EXPECT_EQ(linesWith(log, "INDI client dropped"), 1u);
        EXPECT_TRUE(log.contains(std::string("INDI client dropped: ") + flood.reason));
        expectServed(*observer);
    }
    // Nothing of it reached the device.
    EXPECT_EQ(server_.valueOf("NOTE", "TEXT"), "hello");
    EXPECT_EQ(server_.valueOf("MODE", "A"), "On");
}

TEST_F(INDIHostilePeerTest, SixteenSilentClientsGiveTheirPlacesUpAtTheIdleTimeOut) {
    LogCapture log;
    std::vector<std::unique_ptr<RawClient>> silent;
    for (size_t index = 0; index < INDIApplicationServer::maxClients; ++index) {
        silent.push_back(std::make_unique<RawClient>(port()));
    }
    ASSERT_TRUE(
        eventually([&] { return server_.connectionCount() == INDIApplicationServer::maxClients; }));
    // A second short of the time-out they still hold every place.
    clock_->advance(INDIApplicationServer::idleTimeout - 1s);
    {
        RawClient refused(port());
        EXPECT_TRUE(refused.waitForEnd());
    }
    EXPECT_TRUE(log.contains("INDI client refused"));

    clock_->advance(1s);
    ASSERT_TRUE(eventually([&] { return server_.connectionCount() == 0; }));
    for (const auto& client : silent) {
        EXPECT_TRUE(client->waitForEnd());
    }
    EXPECT_EQ(linesWith(log, "INDI client dropped: idle for 60 s"),
              INDIApplicationServer::maxClients);
    auto next = definedClient();
    expectServed(*next);
}

TEST_F(INDIHostilePeerTest, ClientsThatStoppedAnsweringMakeRoomForANewcomer) {
    LogCapture log;
    // Sixteen clients that asked for everything, a second apart, then stopped
    // reading and writing, as a computer does that lost its power or its
    // network.
    std::vector<std::unique_ptr<RawClient>> vanished;
    for (size_t index = 0; index < INDIApplicationServer::maxClients; ++index) {
        vanished.push_back(definedClient());
        clock_->advance(1s);
    }
    {
        RawClient refused(port());
        EXPECT_TRUE(refused.waitForEnd());
    }
    // Listening quietly is no fault: they keep their places...
    clock_->advance(INDIApplicationServer::idleTimeout);
    EXPECT_EQ(server_.connectionCount(), INDIApplicationServer::maxClients);
    // ...until a newcomer needs one: the client idle longest makes room.
    auto newcomer = definedClient();
    expectServed(*newcomer);
    EXPECT_TRUE(vanished.front()->waitForEnd());
    // (Idle for 75 or 76 s: the end of its request may be read after the clock
    // moved on.)
    EXPECT_EQ(linesWith(log, ", its place is taken"), 1u);
    EXPECT_EQ(linesWith(log, "INDI client dropped"), 1u);
    EXPECT_TRUE(
        eventually([&] { return server_.connectionCount() == INDIApplicationServer::maxClients; }));
}

TEST_F(INDIHostilePeerTest, AcceptedConnectionsProbeTheirPeerWithShortKeepAlives) {
    // A server whose hook keeps what each accepted socket was set to.
    class ProbingServer final : public PXServer {
      public:
        using PXServer::PXServer;
        ~ProbingServer() override { shutdown(); }
        std::vector<int> options() const {
            const std::lock_guard lock(mutex_);
            return options_;
        }

      protected:
        void accept(std::unique_ptr<PXStream> stream) override {
            const std::lock_guard lock(mutex_);
            for (const auto& [level, option] :
                 std::vector<std::pair<int, int>>{{SOL_SOCKET, SO_KEEPALIVE},
                                                  {IPPROTO_TCP, TCP_KEEPIDLE},
                                                  {IPPROTO_TCP, TCP_KEEPINTVL},
                                                  {IPPROTO_TCP, TCP_KEEPCNT}}) {
                int value = -1;
                socklen_t size = sizeof value;
                ::getsockopt(stream->handle(), level, option, &value, &size);
                options_.push_back(value);
            }
        }

      private:
        mutable std::mutex mutex_;
        std::vector<int> options_;
    };
    ProbingServer probing(discovery_);
    ASSERT_TRUE(probing.open(0, "_test._tcp", "probe", ""));
    RawClient client(probing.listeningPort());
    ASSERT_TRUE(eventually([&] { return !probing.options().empty(); }));
    EXPECT_EQ(probing.options(),
              (std::vector<int>{1, static_cast<int>(keepAliveIdle.count()),
                                static_cast<int>(keepAliveInterval.count()), keepAliveProbes}));
    EXPECT_LE(keepAliveIdle + keepAliveInterval * keepAliveProbes, 30s);
}

TEST(INDINonASCIIDevice, StandardToolsListAndSetADeviceNamedOutsideASCII) {
    if (findProgram("indi_getprop").empty() || findProgram("indi_setprop").empty()) {
        GTEST_SKIP() << "the INDI command line tools are not installed";
    }
    const std::string name = "Cam\xc3\xa9ra \xc3\x9c";
    FakeServiceDiscovery discovery;
    TestDeviceServer server(discovery, currentClock(), name);
    ASSERT_TRUE(server.init("Test Server"));
    const std::string port = std::to_string(server.listeningPort());
    const auto getprop = [&] {
        const auto run = runProgram(
            {"indi_getprop", "-h", "127.0.0.1", "-p", port, "-t", "2", name + ".*.*"}, 60s);
        auto lines = run ? run->lines() : std::vector<std::string>();
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(getprop(),
              (std::vector<std::string>{name + ".EXPOSURE.SECONDS=1", name + ".MODE.A=On",
                                        name + ".MODE.B=Off", name + ".NOTE.TEXT=hello",
                                        name + ".STATS.RMS=0.5"}));
    const auto set = runProgram({"indi_setprop", "-h", "127.0.0.1", "-p", port, "-t", "2",
                                 name + ".NOTE.TEXT=gr\xc3\xbc\xc3\x9f Gott"},
                                60s);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->exitCode, 0);
    const std::string greeting = "gr\xc3\xbc\xc3\x9f Gott";
    EXPECT_TRUE(eventually([&] { return server.valueOf("NOTE", "TEXT") == greeting; }));
    const auto lines = getprop();
    EXPECT_NE(std::find(lines.begin(), lines.end(), name + ".NOTE.TEXT=" + greeting), lines.end());
}
