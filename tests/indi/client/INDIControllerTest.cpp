// The INDI server list against scripted discovery and real loopback sockets.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "indi/client/INDIClient.h"
#include "indi/client/INDIController.h"
#include "indi/discovery/AvahiServiceDiscovery.h"
#include "indi/discovery/LocalServices.h"
#include "support/Log.h"
#include "support/TcpConnection.h"
#include "tests/indi/client/FakeServersView.h"
#include "tests/indi/client/RecordingClientDelegate.h"
#include "tests/indi/discovery/FakeServiceDiscovery.h"
#include "tests/testsupport/PrivateAvahiDaemon.h"
#include "tests/testsupport/SteppingClock.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;

namespace {

// Upper limit on every wait in these tests.
constexpr auto bound = 30s;
// The stepping clock advances by this much to let the monitor make one pass.
constexpr auto monitorPeriod = 10s;
// The first thing a client sends on each new connection.
const std::string getProperties = "<getProperties version='1.7'/>";

// Reads and drops what arrives until the other side closes the connection:
// true then, false when the time passes first.
bool closedByOtherSide(int socket, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{socket, POLLIN, 0};
        // A negative remainder is clamped to 0. With `within` of 0 ms this is a non-blocking check
        // of whether the peer has already closed.
        if (::poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) {
            return false;
        }
        char bytes[256];
        // MSG_DONTWAIT so a wakeup that turns out empty loops back instead of blocking.
        const ssize_t read = ::recv(socket, bytes, sizeof bytes, MSG_DONTWAIT);
        if (read == 0) {
            return true;
        }
        // Errors other than EAGAIN or EINTR, such as a reset, also count as the connection being
        // over.
        if (read < 0 && errno != EAGAIN && errno != EINTR) {
            return true;
        }
    }
}

// A record as browsing reports it, with no host, address or port; its key() is what rows are
// matched by.
ServiceRecord browsedService(const std::string& name, const std::string& type = "_indi._tcp",
                             const std::string& domain = "local.") {
    ServiceRecord service;
    service.name = name;
    service.type = type;
    service.domain = domain;
    return service;
}

// The service resolved to a host of its name on this computer's loopback
// address ("box" gives "box-host.local.").
ServiceRecord resolvedService(ServiceRecord service, int port, bool local = false) {
    service.hostName = service.name + "-host.local.";
    service.address = "127.0.0.1";
    service.port = port;
    // Marks the service as being on this computer.
    service.local = local;
    return service;
}

// Connections held to a listener with no backlog until the next connect hangs;
// empty when the system never leaves one hanging.
std::vector<UniqueDescriptor> fillBacklog(const LoopbackListener& listener) {
    std::vector<UniqueDescriptor> held;
    // A connect that fails within 300 ms is taken to be the hanging one; the connections held up
    // to then keep the backlog full. If all 16 succeed, the result is empty so callers skip their
    // stalled cases.
    for (int attempt = 0; attempt < 16; ++attempt) {
        UniqueDescriptor connection = connectToHost("127.0.0.1", listener.port(), 300ms);
        if (!connection) {
            return held;
        }
        held.push_back(std::move(connection));
    }
    return {};
}

class INDIControllerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (controller_) {
            // Ends the controller's threads before the fixture's members are destroyed.
            controller_->shutdown();
        }
    }

    // Builds, sets up and initialises a controller; the monitor's first pass
    // is done when it returns.
    void start(std::chrono::milliseconds connectTimeout = std::chrono::hours(1)) {
        INDIController::Options options;
        options.discovery = discovery_;
        options.clock = clock_;
        options.monitorPeriod = monitorPeriod;
        options.connectTimeout = connectTimeout;
        options.limits = limits_;
        controller_ = std::make_shared<INDIController>(false, options);
        controller_->addDelegate(recorder_);
        view_ = std::make_shared<FakeServersView>(controller_);
        controller_->setServersView(view_);
        // Counted before the monitor starts, which may sleep at once.
        const uint64_t sleeps = clock_->sleepsBegun();
        controller_->initialize();
        // One sleep beyond the count means the monitor has finished its first pass and is waiting
        // out the period.
        ASSERT_TRUE(clock_->waitForSleeps(sleeps + 1, 1));
    }

    // Adds the server on 127.0.0.1 by hand; returns its end of the connection
    // once the client has asked it for its properties (empty when the client
    // never connected).
    UniqueDescriptor addedByHand(const LoopbackListener& server) {
        // The view's host and port fields are what addServerAction reads.
        view_->host = "127.0.0.1";
        view_->port = std::to_string(server.port());
        controller_->addServerAction();
        UniqueDescriptor connection = server.accept(bound);
        if (connection) {
            // Receiving the request proves the client really connected.
            EXPECT_EQ(receiveBytes(connection.get(), getProperties.size(), bound), getProperties);
        }
        return connection;
    }

    bool eventually(const std::function<bool()>& condition) {
        // Runs the main loop until the condition holds or the bound passes, so work posted to the
        // main queue is done meanwhile.
        return environment_.loop().runUntil(condition, bound);
    }
    std::optional<INDIServerRow> rowOf(const ServiceKey& key) const {
        for (const auto& row : view_->rows) {
            if (row.key == key) {
                return row;
            }
        }
        return std::nullopt;
    }
    // Polls through the main loop until the row shown for the host has the state.
    bool shows(const std::string& host, INDIServerState state) {
        return eventually([&] {
            const auto row = view_->rowFor(host);
            return row && row->state == state;
        });
    }
    // The index of the row shown for the host.
    std::optional<size_t> rowIndex(const std::string& host) const {
        for (size_t index = 0; index < view_->rows.size(); ++index) {
            if (view_->rows[index].host == host) {
                return index;
            }
        }
        return std::nullopt;
    }
    // Counts captured log lines that begin with the prefix.
    size_t logLines(const std::string& prefix) const {
        const auto lines = log_.lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.starts_with(prefix);
        }));
    }
    bool logged(const std::string& prefix, size_t count) {
        return eventually([&] { return logLines(prefix) >= count; });
    }
    bool recorded(const std::string& event, size_t count = 1) {
        // Waits on the recorder's events rather than on the main loop, up to the bound truncated
        // to whole seconds.
        return recorder_->waitFor(
            [&](const std::vector<std::string>& events) {
                return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                                         [&](const std::string& line) {
                                                             return line.starts_with(event);
                                                         })) >= count;
            },
            std::chrono::duration_cast<std::chrono::seconds>(bound));
    }
    // Advancing the clock one period wakes the monitor for a single pass; the step must succeed.
    void monitorPass() { ASSERT_TRUE(clock_->step(monitorPeriod)); }

    TestEnvironment environment_;
    // The controller reads time from this clock, so monitor passes happen only when the test steps
    // it.
    std::shared_ptr<SteppingClock> clock_ = installSteppingClock(environment_.clock());
    LogCapture log_;
    std::shared_ptr<FakeServiceDiscovery> discovery_ = std::make_shared<FakeServiceDiscovery>();
    std::shared_ptr<RecordingClientDelegate> recorder_ =
        std::make_shared<RecordingClientDelegate>();
    std::shared_ptr<INDIController> controller_;
    std::shared_ptr<FakeServersView> view_;
    // What each server's parse allows it; set before start().
    INDILimits limits_;
};

}  // namespace

TEST_F(INDIControllerTest, BrowsedServersOfBothTypesAreFoundResolvedConnectedAndLetGo) {
    start();
    // Both service types are browsed in the default domain, shown as an empty string.
    EXPECT_EQ(discovery_->browsedTypes(),
              (std::vector<std::string>{"_indi._tcp in \"\"", "_indigo._tcp in \"\""}));
    // At this point the monitor's start line is the only line logged.
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"INDI monitor thread started"});

    const struct {
        const char* type;
        const char* name;
    } cases[] = {{"_indi._tcp", "box"}, {"_indigo._tcp", "crate"}};
    for (const auto& [type, name] : cases) {
        SCOPED_TRACE(type);
        // The row's host drops the trailing dot that resolvedService puts on the host name.
        const std::string host = std::string(name) + "-host.local";
        LoopbackListener server;
        const ServiceRecord service = browsedService(name, type);
        discovery_->announce(service);
        // Before resolution the row is shown under the service name in `.local`.
        ASSERT_TRUE(shows(std::string(name) + ".local", INDIServerState::Found));
        EXPECT_FALSE(rowOf(service.key())->manual);
        // Each announcement asks for exactly one resolution.
        EXPECT_EQ(discovery_->resolutionsOf(service.key()), 1u);

        ASSERT_TRUE(discovery_->answer(resolvedService(service, server.port())));
        // The resolution reaches the controller through the main queue.
        ASSERT_TRUE(logged("INDI parser thread for " + host, 1));
        UniqueDescriptor connection = server.accept(bound);
        ASSERT_TRUE(connection);
        EXPECT_EQ(receiveBytes(connection.get(), getProperties.size(), bound), getProperties);
        ASSERT_TRUE(shows(host, INDIServerState::Connected));
        EXPECT_EQ(view_->rowFor(host)->port, std::to_string(server.port()));
        // The parser thread's start line, with host and port, appears once.
        EXPECT_EQ(logLines("INDI parser thread for " + host + ":" + std::to_string(server.port()) +
                           " started "),
                  1u);

        // Gone from browsing: off the list, while the connection runs on until
        // the server ends it; it is not made again.
        discovery_->withdraw(service);
        ASSERT_TRUE(eventually([&] { return !rowOf(service.key()); }));
        monitorPass();
        // Withdrawal removes the row but leaves the open connection up.
        EXPECT_FALSE(closedByOtherSide(connection.get(), 0ms));
        connection.reset();
        // The finish line has no "for", unlike the start line.
        ASSERT_TRUE(logged("INDI parser thread " + host, 1));
        monitorPass();
        // No restart follows, since the server's row is gone.
        EXPECT_EQ(logLines("Restarting parser thread for"), 0u);
        // Cleared so the next case counts its own lines from zero.
        log_.clear();
    }
    // One disconnection for each of the two servers.
    EXPECT_TRUE(recorded("disconnected", 2));
}

TEST_F(INDIControllerTest, OurOwnServicesAreDroppedAfterResolutionOthersAreKept) {
    start();
    const LoopbackListener ownServer;
    ServiceRecord own;
    own.name = "VelmoPilot";
    own.type = "_indi._tcp";
    own.port = ownServer.port();
    const auto publication = discovery_->publish(own, {});
    // Registers the publication as this computer's own service.
    addLocalService(publication);

    const struct {
        const char* what;
        const char* name;
        const char* domain;
        bool local;
        bool dropped;
    } cases[] = {
        {"this computer, another name", "other", "local.", true, true},
        {"another computer, our name", "VelmoPilot", "local.", false, true},
        {"another computer, another name", "stranger", "local.", false, false},
        {"another domain", "faraway", "example.org.", true, false},
    };
    // Per the table, a `local.` service is dropped if it is on this computer or carries our name;
    // one in another domain is kept even when local.
    for (const auto& [what, name, domain, local, dropped] : cases) {
        SCOPED_TRACE(what);
        const ServiceRecord service = browsedService(name, "_indi._tcp", domain);
        discovery_->announce(service);
        ASSERT_TRUE(eventually([&] { return rowOf(service.key()).has_value(); }));
        // Every case resolves to the own server's port, so only the rule above decides whether it
        // connects.
        ASSERT_TRUE(discovery_->answer(resolvedService(service, ownServer.port(), local)));
        ASSERT_TRUE(eventually([&, dropped = dropped] {
            const auto row = rowOf(service.key());
            // A kept row moves past Found; a dropped one leaves the list.
            return dropped ? !row : row && row->state != INDIServerState::Found;
        }));
        const std::string started = "INDI parser thread for " + std::string(name) + "-host.local:";
        if (dropped) {
            EXPECT_EQ(logLines(started), 0u);
        } else {
            EXPECT_TRUE(logged(started, 1));
        }
    }
}

TEST_F(INDIControllerTest, AnUnreachableServerIsTriedOncePerPass) {
    // Refused at once, or hanging until the connect time-out.
    const RefusingLoopbackPort refusing;
    // A backlog of 0, so that connects to it can be left hanging.
    const LoopbackListener stalled(0);
    std::vector<UniqueDescriptor> backlog = fillBacklog(stalled);
    const struct {
        const char* what;
        const char* name;
        int port;
    } cases[] = {{"refused", "refusing", refusing.port()}, {"stalled", "stalling", stalled.port()}};
    // A 200 ms connect time-out lets stalled attempts end quickly.
    start(200ms);
    for (const auto& [what, name, port] : cases) {
        SCOPED_TRACE(what);
        // Skipped when the system never left a connect hanging to this listener.
        if (port == stalled.port() && backlog.empty()) {
            continue;
        }
        log_.clear();
        const ServiceRecord service = browsedService(name);
        discovery_->announce(service);
        ASSERT_TRUE(eventually([&] { return rowOf(service.key()).has_value(); }));
        ASSERT_TRUE(discovery_->answer(resolvedService(service, port)));
        const std::string where = std::string(name) + "-host.local:" + std::to_string(port);
        // The first attempt, made right after resolution, has ended.
        ASSERT_TRUE(logged("INDI parser thread " + where + " finished", 1));
        for (size_t pass = 1; pass <= 3; ++pass) {
            monitorPass();
            // Each pass makes exactly one more attempt, so after pass n there are n + 1 finish
            // lines.
            ASSERT_TRUE(logged("INDI parser thread " + where + " finished", pass + 1));
        }
        std::vector<std::string> lines = log_.lines();
        std::erase_if(
            lines, [&](const std::string& line) { return line.find(where) == std::string::npos; });
        // Expected lines: one start and one finish, then three times a restart followed by a start
        // and a finish, eleven lines in all.
        const std::vector<std::string> attempt = {"INDI parser thread for " + where + " started ",
                                                  "INDI parser thread " + where + " finished"};
        std::vector<std::string> expected = attempt;
        for (int pass = 0; pass < 3; ++pass) {
            expected.push_back("Restarting parser thread for " + where);
            expected.insert(expected.end(), attempt.begin(), attempt.end());
        }
        EXPECT_EQ(lines, expected);
        EXPECT_TRUE(view_->rowFor(std::string(name) + "-host.local"));
        // After failed attempts the row falls back to Resolved.
        EXPECT_EQ(view_->rowFor(std::string(name) + "-host.local")->state,
                  INDIServerState::Resolved);
        discovery_->withdraw(service);
        ASSERT_TRUE(eventually([&] { return !rowOf(service.key()); }));
    }
}

TEST_F(INDIControllerTest, AServerBeingConnectedOrConnectedGetsNoSecondThread) {
    start();
    const LoopbackListener answering;
    const LoopbackListener stalled(0);
    const std::vector<UniqueDescriptor> backlog = fillBacklog(stalled);
    const struct {
        const char* what;
        const char* name;
        const LoopbackListener& server;
        INDIServerState state;
    } cases[] = {{"connected", "steady", answering, INDIServerState::Connected},
                 {"connecting", "hanging", stalled, INDIServerState::Resolved}};
    std::vector<UniqueDescriptor> connections;
    for (const auto& [what, name, server, state] : cases) {
        SCOPED_TRACE(what);
        // The hanging case needs a filled backlog.
        if (&server == &stalled && backlog.empty()) {
            continue;
        }
        const ServiceRecord service = browsedService(name);
        const ServiceRecord resolved = resolvedService(service, server.port());
        const std::string host = std::string(name) + "-host.local";
        discovery_->announce(service);
        ASSERT_TRUE(eventually([&] { return rowOf(service.key()).has_value(); }));
        ASSERT_TRUE(discovery_->answer(resolved));
        ASSERT_TRUE(logged("INDI parser thread for " + host, 1));
        // Only the answering server is accepted. The stalled one stays mid-connect, so its row
        // stays Resolved.
        if (state == INDIServerState::Connected) {
            connections.push_back(server.accept(bound));
            ASSERT_TRUE(connections.back());
            ASSERT_TRUE(shows(host, state));
        }

        // Found and resolved again, and two monitor passes: still one attempt.
        discovery_->announce(service);
        ASSERT_TRUE(eventually([&] { return discovery_->resolutionsOf(service.key()) == 1; }));
        ASSERT_TRUE(discovery_->answer(resolved));
        // Resolving again leaves the state as it was.
        ASSERT_TRUE(eventually([&, state = state] {
            const auto row = view_->rowFor(host);
            return row && row->state == state;
        }));
        monitorPass();
        monitorPass();
    }
    // Shutting down wakes the hanging connect and ends the open connection;
    // every thread has written its lines once it returns.
    controller_->shutdown();
    // Exactly one start and one finish line for each server, despite the repeat resolution and two
    // passes.
    EXPECT_EQ(logLines("INDI parser thread for steady-host.local"), 1u);
    EXPECT_EQ(logLines("INDI parser thread steady-host.local"), 1u);
    if (!backlog.empty()) {
        EXPECT_EQ(logLines("INDI parser thread for hanging-host.local"), 1u);
        EXPECT_EQ(logLines("INDI parser thread hanging-host.local"), 1u);
    }
    // Neither server was restarted.
    EXPECT_EQ(logLines("Restarting parser thread for"), 0u);
    EXPECT_TRUE(closedByOtherSide(connections.at(0).get(), bound));
}

TEST_F(INDIControllerTest, ServersAddedByHandConnectBroadcastAndAreRemovedFromTheTable) {
    start();
    LoopbackListener first;
    LoopbackListener second;
    std::vector<UniqueDescriptor> connections;
    for (const auto* server : {&first, &second}) {
        // The first server is named by hostname, the second by address, and each becomes its own
        // row.
        view_->host = server == &first ? "localhost" : "127.0.0.1";
        view_->port = std::to_string(server->port());
        controller_->addServerAction();
        connections.push_back(server->accept(bound));
        ASSERT_TRUE(connections.back());
        EXPECT_EQ(receiveBytes(connections.back().get(), getProperties.size(), bound),
                  getProperties);
        ASSERT_TRUE(shows(view_->host, INDIServerState::Connected));
        EXPECT_TRUE(view_->rowFor(view_->host)->manual);
        EXPECT_EQ(view_->rowFor(view_->host)->port, view_->port);
    }
    // Written to every connected client; 7 is the length of "<ping/>".
    controller_->write("<ping/>");
    for (const auto& connection : connections) {
        EXPECT_EQ(receiveBytes(connection.get(), 7, bound), "<ping/>");
    }

    // Remove is for servers added by hand.
    const ServiceRecord browsed = browsedService("box");
    discovery_->announce(browsed);
    ASSERT_TRUE(eventually([&] { return rowOf(browsed.key()).has_value(); }));
    // A browsed row cannot be removed.
    view_->select(rowIndex("box.local"));
    EXPECT_FALSE(view_->removeEnabled);
    // With a browsed row selected, remove changes nothing.
    controller_->removeServerAction();
    view_->select(rowIndex("localhost"));
    EXPECT_TRUE(view_->removeEnabled);
    view_->select(std::nullopt);
    EXPECT_FALSE(view_->removeEnabled);
    controller_->removeServerAction();
    // Two added by hand plus the browsed one.
    EXPECT_EQ(view_->rows.size(), 3u);

    // Removing a connected server ends its connection at once, for good; a
    // close asked for is no error and gives no reason.
    view_->select(rowIndex("localhost"));
    controller_->removeServerAction();
    // Remove turns off once its row is gone.
    EXPECT_FALSE(view_->removeEnabled);
    EXPECT_TRUE(closedByOtherSide(connections[0].get(), bound));
    ASSERT_TRUE(recorded("disconnected"));
    EXPECT_TRUE(recorder_->waitFor(
        [](const std::vector<std::string>& events) {
            return std::count(events.begin(), events.end(),
                              "disconnected Disconnected from localhost") == 1;
        },
        std::chrono::duration_cast<std::chrono::seconds>(bound)));
    // The asked-for close logs no read failure.
    EXPECT_EQ(logLines("read"), 0u);
    ASSERT_TRUE(eventually([&] { return !view_->rowFor("localhost"); }));
    monitorPass();
    EXPECT_EQ(logLines("Restarting parser thread for"), 0u);
    // The browsed row and the second manual row are left.
    EXPECT_EQ(view_->rows.size(), 2u);
    // The parser thread lets go of its client once the parse has ended.
    EXPECT_TRUE(eventually([&] { return controller_->clients().size() == 1; }));
}

TEST_F(INDIControllerTest, APortThatIsNoTCPPortIsRefusedWithAMessage) {
    start();
    view_->host = "localhost";
    // Out of range, overflowing, negative, non-numeric and with trailing letters.
    for (const char* port : {"65536", "99999999999", "-7624", "abc", "12abc"}) {
        SCOPED_TRACE(port);
        view_->port = port;
        controller_->addServerAction();
        EXPECT_EQ(view_->message,
                  "INDI port \"" + std::string(port) + "\" is not a port from 1 to 65535");
        EXPECT_TRUE(log_.contains(view_->message));
    }
    // Flushes queued work, so any row or thread the bad input had set off would show.
    environment_.loop().runPending();
    EXPECT_TRUE(view_->rows.empty());
    EXPECT_EQ(logLines("INDI parser thread"), 0u);
}

TEST_F(INDIControllerTest, PreferencesKeepTheServersAddedByHandAndTheFields) {
    start();
    // With nothing stored, the fields show localhost and 7624.
    controller_->loadPreferences();
    EXPECT_EQ(view_->host, "localhost");
    EXPECT_EQ(view_->port, "7624");

    const RefusingLoopbackPort first;
    const RefusingLoopbackPort second;
    const std::vector<int> ports = {first.port(), second.port()};
    // Both servers are added on localhost, taken from the loaded defaults.
    for (const int port : ports) {
        view_->port = std::to_string(port);
        controller_->addServerAction();
    }
    // Changing the host after adding only changes the saved field.
    view_->host = "indi.example.org";
    controller_->savePreferences();
    Settings& settings = environment_.settings();
    EXPECT_EQ(settings.stringForKey("indiHost", ""), "indi.example.org");
    // The port field saved is the last one entered.
    EXPECT_EQ(settings.stringForKey("indiPort", ""), std::to_string(ports[1]));
    // Servers added by hand are stored under numbered keys; number 2 holds the second one.
    EXPECT_EQ(settings.stringForKey("indiName2", ""), "localhost");
    EXPECT_EQ(settings.stringForKey("indiDomain2", ""), "local.");
    EXPECT_EQ(settings.integerForKey("indiPort2", 0), ports[1]);
    controller_->shutdown();

    // The next start lists and tries them again, in order.
    log_.clear();
    // A fresh controller on the same settings.
    start();
    environment_.loop().runPending();
    controller_->loadPreferences();
    environment_.loop().runPending();
    EXPECT_EQ(view_->host, "indi.example.org");
    ASSERT_EQ(view_->rows.size(), 2u);
    for (size_t index = 0; index < ports.size(); ++index) {
        EXPECT_EQ(view_->rows[index].host, "localhost");
        EXPECT_EQ(view_->rows[index].port, std::to_string(ports[index]));
        EXPECT_TRUE(logged("INDI parser thread for localhost:" + std::to_string(ports[index]), 1));
    }

    // A port text that is no port is not stored; one stored by hand shows the default.
    view_->port = "12abc";
    controller_->savePreferences();
    // The invalid text is not saved, so the earlier port stays stored.
    EXPECT_EQ(settings.stringForKey("indiPort", ""), std::to_string(ports[1]));
    settings.setString("indiPort", "-7");
    controller_->loadPreferences();
    // A stored port that is not valid loads as the default.
    EXPECT_EQ(view_->port, "7624");
}

TEST_F(INDIControllerTest, ShutdownEndsTheConnectionsAndLetsTheControllerGo) {
    start();
    LoopbackListener server;
    view_->host = "127.0.0.1";
    view_->port = std::to_string(server.port());
    controller_->addServerAction();
    const UniqueDescriptor connection = server.accept(bound);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(recorded("connected"));

    controller_->shutdown();
    EXPECT_TRUE(recorded("disconnected Disconnected from 127.0.0.1"));
    EXPECT_TRUE(closedByOtherSide(connection.get(), bound));
    EXPECT_TRUE(controller_->clients().empty());
    // Shutdown also lets go of the delegates.
    EXPECT_TRUE(controller_->delegates().empty());
    const std::weak_ptr<INDIController> weak = controller_;
    controller_.reset();
    // Nothing keeps the controller alive once the test drops its reference.
    EXPECT_TRUE(weak.expired());
}

TEST_F(INDIControllerTest, AServerThatRestartsIsReportedGoneThenAskedAgain) {
    start();
    const LoopbackListener server;
    const std::string port = std::to_string(server.port());
    view_->host = "127.0.0.1";
    view_->port = port;
    controller_->addServerAction();
    UniqueDescriptor connection = server.accept(bound);
    ASSERT_TRUE(connection);
    EXPECT_EQ(receiveBytes(connection.get(), getProperties.size(), bound), getProperties);
    ASSERT_TRUE(sendBytes(connection.get(),
                          "<defSwitchVector device='CCD' name='CONNECTION' state='Idle' "
                          "perm='rw' rule='OneOfMany'><defSwitch name='CONNECT'>Off</defSwitch>"
                          "</defSwitchVector>"));
    ASSERT_TRUE(recorded("added device CCD"));

    // The server goes away: its client reports it gone with its device, and
    // the row waits for the monitor.
    connection.reset();
    ASSERT_TRUE(recorded("removed device CCD"));
    const auto events = recorder_->events();
    const auto disconnected = std::find_if(events.begin(), events.end(), [](const auto& line) {
        return line.starts_with("disconnected");
    });
    // The disconnection is reported before the device is removed.
    EXPECT_LT(disconnected - events.begin(),
              std::find(events.begin(), events.end(), "removed device CCD") - events.begin());
    // The row only returns to Resolved once the parser thread has finished.
    ASSERT_TRUE(logged("INDI parser thread 127.0.0.1:" + port + " finished", 1));
    ASSERT_TRUE(shows("127.0.0.1", INDIServerState::Resolved));

    // Back again: the next pass connects anew and asks for everything again.
    monitorPass();
    connection = server.accept(bound);
    ASSERT_TRUE(connection);
    EXPECT_EQ(receiveBytes(connection.get(), getProperties.size(), bound), getProperties);
    EXPECT_TRUE(shows("127.0.0.1", INDIServerState::Connected));
    // Exactly one restart line for this server.
    EXPECT_EQ(logLines("Restarting parser thread for 127.0.0.1:" + port), 1u);
}

TEST_F(INDIControllerTest, AServerThatDiscoverySaysIsOnThisComputerHasLocalDevices) {
    start();
    const struct {
        const char* name;
        bool local;
        const char* alias;
    } cases[] = {{"here", true, "CCD [local]"}, {"there", false, "CCD [there-host.local:"}};
    size_t added = 0;
    for (const auto& [name, local, alias] : cases) {
        SCOPED_TRACE(name);
        const LoopbackListener server;
        const ServiceRecord service = browsedService(name);
        discovery_->announce(service);
        ASSERT_TRUE(eventually([&] { return rowOf(service.key()).has_value(); }));
        ASSERT_TRUE(discovery_->answer(resolvedService(service, server.port(), local)));
        // The resolution reaches the controller through the main queue.
        ASSERT_TRUE(logged("INDI parser thread for " + std::string(name) + "-host.local", 1));
        const UniqueDescriptor connection = server.accept(bound);
        ASSERT_TRUE(connection);
        EXPECT_EQ(receiveBytes(connection.get(), getProperties.size(), bound), getProperties);
        ASSERT_TRUE(sendBytes(connection.get(),
                              "<defSwitchVector device='CCD' name='CONNECTION' state='Idle' "
                              "perm='rw' rule='OneOfMany'><defSwitch name='CONNECT'>Off"
                              "</defSwitch></defSwitchVector>"));
        // `added` counts devices added over all cases so far.
        ASSERT_TRUE(recorded("added device CCD", ++added));
        const auto device = recorder_->devices().back();
        EXPECT_TRUE(device->alias().starts_with(alias)) << device->alias();
        EXPECT_EQ(device->isLocal(), local);
        // Withdrawn so the next case's device is the only new one.
        discovery_->withdraw(service);
    }
}

TEST_F(INDIControllerTest, AServerThatStopsReadingHoldsUpNobodyAndIsConnectedAgain) {
    start();
    const LoopbackListener stuck;
    const LoopbackListener healthy;
    std::map<const LoopbackListener*, UniqueDescriptor> connections;
    for (const auto* server : {&stuck, &healthy}) {
        connections[server] = addedByHand(*server);
        ASSERT_TRUE(connections[server]);
    }
    ASSERT_TRUE(eventually([&] { return controller_->clients().size() == 2; }));
    std::shared_ptr<INDIClient> stuckClient;
    for (const auto& client : controller_->clients()) {
        if (client->port() == stuck.port()) {
            stuckClient = client;
        }
    }
    ASSERT_TRUE(stuckClient);

    // One sender floods the server that never reads, another broadcasts
    // behind it. Should either be held up, the test fails and closing the
    // stuck connection lets both go.
    std::atomic<bool> flooded = false;
    std::atomic<bool> broadcast = false;
    TestThread flood([&] {
        // 1024 messages of just over 64 KiB, about 64 MiB in all, far more than the socket's
        // buffers hold.
        const std::string text = "<x>" + std::string(64 << 10, 'x') + "</x>";
        for (int message = 0; message < 1024; ++message) {
            stuckClient->write(text);
        }
        flooded = true;
    });
    TestThread broadcaster([&] {
        controller_->write("<marker/>");
        broadcast = true;
    });
    // The destructor runs on every way out of the test, including a failing assertion: it closes
    // the stuck connection and then joins both threads.
    struct Release {
        std::function<void()> release;
        ~Release() { release(); }
    } release{[&] {
        // Erasing destroys the descriptor, which closes the server end.
        connections.erase(&stuck);
        flood.join("the flood went on after the stuck server was closed");
        broadcaster.join("the broadcast went on after the stuck server was closed");
    }};
    ASSERT_TRUE(eventually([&] { return flooded && broadcast; }));
    EXPECT_FALSE(controller_->serverRows().empty());
    // Nine bytes is the length of "<marker/>".
    EXPECT_EQ(receiveBytes(connections[&healthy].get(), 9, bound), "<marker/>");

    // The stuck server is let go, and asked again at the monitor's next pass.
    EXPECT_TRUE(logged("INDI server 127.0.0.1:" + std::to_string(stuck.port()) +
                           " does not read what is sent to it: connection dropped",
                       1));
    // The client closed the stuck connection itself.
    EXPECT_TRUE(closedByOtherSide(connections[&stuck].get(), bound));
    // The dropped client is let go, leaving only the healthy one.
    ASSERT_TRUE(eventually([&] { return controller_->clients().size() == 1; }));
    // Its attempt counts as running until this line is out: only then may the
    // monitor's pass start the next.
    ASSERT_TRUE(
        logged("INDI parser thread 127.0.0.1:" + std::to_string(stuck.port()) + " finished", 1));
    monitorPass();
    const UniqueDescriptor again = stuck.accept(bound);
    ASSERT_TRUE(again);
    EXPECT_EQ(receiveBytes(again.get(), getProperties.size(), bound), getProperties);
    // The healthy connection stayed up throughout.
    EXPECT_FALSE(closedByOtherSide(connections[&healthy].get(), 0ms));
}

TEST_F(INDIControllerTest, AServerBeyondItsBudgetIsDroppedWithOneLineWhileOthersCarryOn) {
    // A value budget of 1000 bytes: the three 400-byte runs total 1200, which passes it while each
    // run alone stays under.
    limits_.valueBytes = 1000;
    limits_.blobTextBytes = 4096;
    limits_.mirrorBytes = size_t{64} << 10;
    start();
    const LoopbackListener hostile;
    const LoopbackListener healthy;
    const std::string where = "127.0.0.1:" + std::to_string(hostile.port());
    std::map<const LoopbackListener*, UniqueDescriptor> connections;
    for (const auto* server : {&hostile, &healthy}) {
        connections[server] = addedByHand(*server);
        ASSERT_TRUE(connections[server]);
    }
    ASSERT_TRUE(sendBytes(connections[&healthy].get(),
                          "<defTextVector device='K' name='KT' group='G' state='Idle' perm='rw'>"
                          "<defText name='Z'>first</defText></defTextVector>"));
    ASSERT_TRUE(recorded("defined property KT"));

    // Values whose runs, cut by comments, each keep within the budget while
    // together they pass it; definitions beyond what the client keeps of a
    // server; a name far longer than INDI's. (A BLOB beyond its budget is
    // skipped instead, the connection kept.)
    const std::string textRun(400, 't');
    std::string items;
    for (int item = 0; item < 1000; ++item) {
        items += "<defSwitch name='S" + std::to_string(item) + "'>Off</defSwitch>";
    }
    struct Case {
        const char* name;
        std::string value;
        std::string ending;
    };
    const std::vector<Case> cases = {
        {"text",
         "<setTextVector device='H' name='HT'><oneText name='Z'>" + textRun + "<!-- c -->" +
             textRun + "<!-- c -->" + textRun + "</oneText></setTextVector>",
         "xml value too long"},
        {"definitions",
         "<defSwitchVector device='H' name='HS' group='G' state='Idle' perm='rw' "
         "rule='AnyOfMany'>" +
             items + "</defSwitchVector>",
         "too many xml items"},
        {"a name",
         "<defTextVector device='" + std::string(4096, 'H') +
             "' name='HN' group='G' state='Idle' perm='rw'/>",
         "xml value too long"},
    };
    std::map<std::string, size_t> endings;
    // Counts the rounds, which is also how many times the hostile server has been dropped.
    size_t round = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ++round;
        if (round > 1) {
            // The monitor's next pass connects the dropped server again.
            monitorPass();
            connections[&hostile] = hostile.accept(bound);
            ASSERT_TRUE(connections[&hostile]);
            EXPECT_EQ(receiveBytes(connections[&hostile].get(), getProperties.size(), bound),
                      getProperties);
        }
        ASSERT_TRUE(
            sendBytes(connections[&hostile].get(),
                      "<defBLOBVector device='H' name='HB' group='G' state='Idle' perm='ro'>"
                      "<defBLOB name='B'/></defBLOBVector>"
                      "<defTextVector device='H' name='HT' group='G' state='Idle' perm='rw'>"
                      "<defText name='Z'>first</defText></defTextVector>"));
        // Sent afresh each round, so the text definition has been recorded once per round so far.
        ASSERT_TRUE(recorded("defined property HT", round));
        // Small enough for the socket's buffers: the send never waits.
        ASSERT_TRUE(sendBytes(connections[&hostile].get(), each.value));

        EXPECT_TRUE(closedByOtherSide(connections[&hostile].get(), bound));
        ASSERT_TRUE(logged("INDI parser thread " + where + " finished", round));
        ++endings[each.ending];
        // Each ending is tallied separately: both "xml value too long" cases add to the same
        // count.
        EXPECT_EQ(logLines("INDI server " + where + " dropped: " + each.ending),
                  endings[each.ending]);
        // Exactly one "INDI server" line per drop.
        EXPECT_EQ(logLines("INDI server "), round);
        // Each drop removes the hostile server's device.
        EXPECT_TRUE(recorded("removed device H", round));

        // The other server carries on.
        const std::string update = "<setTextVector device='K' name='KT'><oneText name='Z'>" +
                                   std::to_string(round) + "</oneText></setTextVector>";
        ASSERT_TRUE(sendBytes(connections[&healthy].get(), update));
        EXPECT_TRUE(recorded("updated item KT.Z=" + std::to_string(round)));
    }
    const auto events = recorder_->events();
    // None of the hostile values ever reached the delegate.
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(),
                      [](const std::string& line) { return line.starts_with("updated item H"); }),
        0);
    EXPECT_FALSE(closedByOtherSide(connections[&healthy].get(), 0ms));
}

TEST_F(INDIControllerTest, WhatIsSentAboutADeviceGoesToItsOwnServerAlone) {
    start();
    const LoopbackListener hostile;
    const LoopbackListener healthy;
    std::map<const LoopbackListener*, UniqueDescriptor> connections;
    for (const auto* server : {&hostile, &healthy}) {
        connections[server] = addedByHand(*server);
        ASSERT_TRUE(connections[server]);
    }
    // One server announces many devices with long names, and reads nothing
    // for a while.
    const auto announcement = [](const std::string& device) {
        return "<newSwitchVector device='" + device +
               "' name='DEBUG'><oneSwitch name='DISABLE'>On</oneSwitch></newSwitchVector>";
    };
    constexpr int devices = 40;
    std::string definitions;
    std::string announcements;
    for (int index = 0; index < devices; ++index) {
        // Names of about 200 characters make the 40 announcements together much larger than one.
        const std::string device = "H" + std::to_string(index) + std::string(200, 'h');
        definitions +=
            "<defTextVector device='" + device + "' name='P' group='G' state='Idle' perm='ro'/>";
        announcements += announcement(device);
    }
    ASSERT_TRUE(sendBytes(connections[&hostile].get(), definitions));
    // Waits until all 40 devices have been added.
    ASSERT_TRUE(recorded("added device H", devices));

    // The other server hears of its own device alone: its announcement is
    // the first thing after the request for properties.
    ASSERT_TRUE(sendBytes(connections[&healthy].get(),
                          "<defTextVector device='K' name='P' group='G' state='Idle' perm='ro'/>"));
    EXPECT_EQ(receiveBytes(connections[&healthy].get(), announcement("K").size(), bound),
              announcement("K"));
    // The hostile server gets all 40 announcements, in order.
    EXPECT_EQ(receiveBytes(connections[&hostile].get(), announcements.size(), bound),
              announcements);
    EXPECT_EQ(controller_->clients().size(), 2u);
    // Neither server was dropped.
    EXPECT_EQ(logLines("INDI server "), 0u);
    EXPECT_FALSE(closedByOtherSide(connections[&healthy].get(), 0ms));
}

TEST(INDIControllerWithAvahi, AServerPublishedOnTheNetworkIsFoundResolvedAndConnected) {
    const PrivateAvahiDaemon daemon;
    if (!daemon.ready()) {
        // Skipped when no private daemon could be started.
        GTEST_SKIP() << daemon.whyNot();
    }
    TestEnvironment environment;
    LogCapture log;
    const auto discovery = std::make_shared<AvahiServiceDiscovery>();
    const LoopbackListener server;
    ServiceRecord service;
    // The process id keeps the name apart from other runs' services.
    service.name = "vp-server-" + std::to_string(::getpid());
    service.type = "_indi._tcp";
    service.port = server.port();
    const auto publication = discovery->publish(service, {});

    INDIController::Options options;
    options.discovery = discovery;
    // Options other than discovery are left at their defaults.
    const auto controller = std::make_shared<INDIController>(false, options);
    controller->initialize();
    // This test's own service, told by its name and port from any other.
    const std::string port = std::to_string(server.port());
    const auto ownRow = [&]() -> std::optional<INDIServerRow> {
        for (const INDIServerRow& row : controller->serverRows()) {
            if (row.key.name == service.name) {
                return row;
            }
        }
        return std::nullopt;
    };
    // Found and resolved through the main queue, then connected.
    ASSERT_TRUE(environment.loop().runUntil(
        [&] {
            const auto row = ownRow();
            const auto lines = log.lines();
            // Passes once the row shows the server's port and a parser thread for that port has
            // logged its start.
            return row && row->port == port &&
                   std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                       return line.starts_with("INDI parser thread for ") &&
                              line.find(":" + port + " started") != std::string::npos;
                   });
        },
        bound));
    const UniqueDescriptor connection = server.accept(bound);
    ASSERT_TRUE(connection);
    EXPECT_EQ(receiveBytes(connection.get(), getProperties.size(), bound), getProperties);
    const auto connected = [&] {
        const auto row = ownRow();
        return row && row->state == INDIServerState::Connected;
    };
    EXPECT_TRUE(environment.loop().runUntil(connected, bound));
    // Ends the controller's threads before the daemon and listener go away.
    controller->shutdown();
}
