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
#include <thread>
#include <vector>

#include "support/Log.h"
#include "tests/indi/discovery/FakeServiceDiscovery.h"
#include "tests/indi/server/ServerTestSupport.h"
#include "tests/testsupport/ChildProcess.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;

namespace {

class INDIHostilePeerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.init("Test Server")); }

    int port() const { return server_.listeningPort(); }

    std::unique_ptr<RawClient> definedClient(const std::string& from = "127.0.0.1") {
        auto client = std::make_unique<RawClient>(port(), from);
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

TEST_F(INDIHostilePeerTest, AGetPropertiesFloodIsReadOnlyAsFastAsItsAnswersGoOut) {
    auto observer = definedClient();
    // The answer to one getProperties.
    const size_t answerBytes = observer->received().size();
    INDIBroadcaster& sender = server_.clients();
    constexpr size_t requests = 2000;
    ASSERT_GT(requests * answerBytes, 4 * INDIApplicationServer::handOverBytes);
    ASSERT_LT(requests * answerBytes, INDIApplicationServer::maxQueuedBytes);

    // While the sender takes nothing, a client asks again and again.
    sender.holdSending(true);
    RawClient flooder(port());
    std::string flood;
    for (size_t index = 0; index < requests; ++index) {
        flood += "<getProperties version='1.7'/>\n";
    }
    TestThread sending([&] { flooder.send(flood); });
    // (Released before the sending thread is joined, should a check fail.)
    const struct Release {
        INDIBroadcaster& sender;
        ~Release() { sender.holdSending(false); }
    } release{sender};
    // Its connection stops reading once the bound waits for the sender.
    ASSERT_TRUE(eventually([&] {
        return sender.waitingRequestThreads() == 1 ||
               sender.waitingBytes() > INDIApplicationServer::handOverBytes + answerBytes;
    }));
    EXPECT_EQ(sender.waitingRequestThreads(), 1u);
    EXPECT_LE(sender.waitingBytes(), INDIApplicationServer::handOverBytes + answerBytes);

    // Once the sender goes on, every request is answered, and the others are
    // served all along.
    sender.holdSending(false);
    EXPECT_TRUE(flooder.waitFor("<defNumberVector device='Test Device' name='STATS'", requests));
    expectServed(*observer);
    auto newcomer = definedClient();
    expectServed(*newcomer);
    EXPECT_TRUE(eventually([&] { return sender.waitingBytes() == 0; }));
}

TEST_F(INDIHostilePeerTest, SilentClientsThatReconnectWheneverDroppedKeepNoNewcomerOut) {
    std::vector<std::unique_ptr<RawClient>> silent;
    for (size_t index = 0; index < INDIApplicationServer::maxClients; ++index) {
        silent.push_back(std::make_unique<RawClient>(port()));
    }
    ASSERT_TRUE(
        eventually([&] { return server_.connectionCount() == INDIApplicationServer::maxClients; }));
    LogCapture log;
    size_t reconnected = 0;
    // Every silent client that is dropped connects again at once.
    const auto reconnect = [&] {
        for (auto& client : silent) {
            if (client->endedNow()) {
                client = std::make_unique<RawClient>(port());
                ++reconnected;
            }
        }
    };
    // Newcomers, each asking at once, are let in while that goes on.
    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (int index = 0; index < 3; ++index) {
        newcomers.push_back(std::make_unique<RawClient>(port()));
        RawClient& newcomer = *newcomers.back();
        ASSERT_TRUE(newcomer.send("<getProperties version='1.7'/>\n"));
        ASSERT_TRUE(eventually([&] {
            reconnect();
            return newcomer.waitFor("name='STATS'", 1, 1ms) || newcomer.endedNow();
        }));
        EXPECT_FALSE(newcomer.endedNow()) << "newcomer " << index << " was turned away";
    }
    // The silent clients only take one another's places.
    EXPECT_TRUE(eventually([&] {
        reconnect();
        return reconnected >= 3 * INDIApplicationServer::maxClients;
    }));
    for (const auto& newcomer : newcomers) {
        expectServed(*newcomer);
    }
    EXPECT_FALSE(log.contains("INDI client refused"));
    EXPECT_FALSE(log.contains("quiet for"));

    // Once the silent ones give up, only the newcomers are left.
    silent.clear();
    EXPECT_TRUE(eventually([&] { return server_.connectionCount() == newcomers.size(); }));
    for (const auto& newcomer : newcomers) {
        expectServed(*newcomer);
    }
}

TEST_F(INDIHostilePeerTest, ClientsAskingOnARoundKeepNoNewcomerOut) {
    // Sixteen clients that each ask for everything every 20 s, in turn.
    constexpr std::chrono::milliseconds round = 20s;
    const auto step = round / INDIApplicationServer::maxClients;
    std::vector<std::unique_ptr<RawClient>> regulars;
    for (size_t index = 0; index < INDIApplicationServer::maxClients; ++index) {
        regulars.push_back(definedClient());
        clock_->advance(step);
    }
    // Each asks for everything, then sets a value: once its set vector is
    // back, the connection has read the whole request (and taken its time).
    int asked = 0;
    const auto ask = [&](RawClient& client) {
        const std::string value = std::to_string(1000 + ++asked) + ".5";
        ASSERT_TRUE(
            client.send("<getProperties version='1.7'/><newNumberVector device='Test "
                        "Device' name='EXPOSURE'><oneNumber name='SECONDS'>" +
                        value + "</oneNumber></newNumberVector>"));
        ASSERT_TRUE(client.waitFor(value));
    };
    for (int rounds = 0; rounds < 3; ++rounds) {
        for (auto& client : regulars) {
            ask(*client);
            if (HasFatalFailure()) {
                return;
            }
            clock_->advance(step);
        }
    }
    LogCapture log;
    // A newcomer takes the place of the one that asked longest ago.
    auto newcomer = definedClient();
    expectServed(*newcomer);
    EXPECT_TRUE(regulars.front()->waitForEnd());
    EXPECT_TRUE(log.contains("INDI client dropped: quiet for 20 s, its place is taken"));
    // The one dropped comes back and asks at once: it takes the place of the
    // next one quiet longest, not the newcomer's.
    regulars.front() = definedClient();
    EXPECT_TRUE(regulars[1]->waitForEnd());
    EXPECT_TRUE(log.contains("INDI client dropped: quiet for 18 s, its place is taken"))
        << ::testing::PrintToString(log.lines());
    expectServed(*newcomer);
    EXPECT_TRUE(
        eventually([&] { return server_.connectionCount() == INDIApplicationServer::maxClients; }));
    for (size_t index = 2; index < regulars.size(); ++index) {
        EXPECT_FALSE(regulars[index]->endedNow()) << index;
    }
}

TEST_F(INDIHostilePeerTest, ShortLivedAskersFromOneAddressKeepNoNewcomerOut) {
    // Sixteen clients from 127.0.0.1 fill the table, each asking for everything.
    std::vector<std::unique_ptr<RawClient>> askers;
    for (size_t index = 0; index < INDIApplicationServer::maxClients; ++index) {
        askers.push_back(definedClient());
    }
    // Round after round, a second apart, newcomers come from another address
    // and from theirs, each asking at once; the first from the other address
    // stays (as an imaging program would), the others leave once served. Then
    // every asker closes, well within the settle time, and at once connects
    // and asks again.
    std::unique_ptr<RawClient> stays;
    const auto rounds = INDIApplicationServer::settleTime / 1s + 2;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        for (const char* from : {"127.0.0.2", "127.0.0.1"}) {
            auto newcomer = definedClient(from);
            EXPECT_FALSE(newcomer->endedNow()) << from;
            if (!stays) {
                stays = std::move(newcomer);
            }
        }
        for (auto& asker : askers) {
            asker.reset();
            asker = definedClient();
        }
        if (HasFailure()) {
            return;
        }
        clock_->advance(1s);
    }
    expectServed(*stays);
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
