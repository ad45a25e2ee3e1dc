// The application's own INDI client finds the application's own server among
// the network's services and leaves it alone.
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "indi/discovery/AvahiServiceDiscovery.h"
#include "tests/indi/remote/RemoteFixture.h"
#include "tests/testsupport/PrivateAvahiDaemon.h"

using namespace std::chrono_literals;

namespace {

// Passes everything on to another discovery and records the services (name
// and port) whose resolutions it delivered.
class RecordingDiscovery final : public ServiceDiscovery {
  public:
    explicit RecordingDiscovery(std::shared_ptr<ServiceDiscovery> inner)
        : inner_(std::move(inner)) {}

    std::unique_ptr<DiscoveryHandle> browse(const std::string& type, const std::string& domain,
                                            BrowseEvents events) override {
        return inner_->browse(type, domain, std::move(events));
    }
    std::unique_ptr<DiscoveryHandle> resolve(
        const ServiceRecord& service, std::function<void(const ServiceRecord&)> resolved) override {
        return inner_->resolve(service, [this, resolved](const ServiceRecord& record) {
            resolved(record);
            const std::lock_guard lock(mutex_);
            resolved_.emplace(record.name, record.tcpPort());
        });
    }
    std::shared_ptr<ServicePublication> publish(const ServiceRecord& service,
                                                PublishEvents events) override {
        return inner_->publish(service, std::move(events));
    }

    // Whether the service of the name at the port has been resolved and
    // handed on.
    bool resolved(const std::string& name, int64_t port) const {
        const std::lock_guard lock(mutex_);
        return resolved_.contains({name, port});
    }

  private:
    std::shared_ptr<ServiceDiscovery> inner_;
    mutable std::mutex mutex_;
    std::set<std::pair<std::string, int64_t>> resolved_;
};

bool listed(const VPMainInterface& interface, const std::string& name) {
    const auto rows = interface.indiController()->serverRows();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const INDIServerRow& row) { return row.key.name == name; });
}

// A suite of its own, like the other suites of the remote tests.
class RemoteOwnServiceTest : public RemoteTest {};

}  // namespace

TEST_F(RemoteOwnServiceTest, TheOwnClientDropsTheOwnServiceOnceResolved) {
    launch();
    ServiceRecord service;
    service.name = "VelmoPilot";
    service.type = "_indi._tcp";
    service.domain = "local.";
    discovery->announce(service);
    ASSERT_TRUE(loop().runUntil([&] { return discovery->resolutionsOf(service.key()) > 0; }));
    EXPECT_TRUE(listed(*interface, "VelmoPilot"));

    ServiceRecord resolved = service;
    resolved.hostName = "localhost";
    resolved.address = "127.0.0.1";
    resolved.port = port();
    ASSERT_TRUE(discovery->answer(resolved));
    ASSERT_TRUE(loop().runUntil([&] { return !listed(*interface, "VelmoPilot"); }));
    loop().runPending();
    EXPECT_EQ(interface->indiServer()->connectionCount(), 0u);
    EXPECT_FALSE(log.contains("INDI parser thread for"));
}

TEST(RemoteDiscovery, TheOwnClientLeavesTheOwnServiceOnTheNetworkAlone) {
    const PrivateAvahiDaemon daemon;
    if (!daemon.ready()) {
        GTEST_SKIP() << daemon.whyNot();
    }
    TestEnvironment environment;
    LogCapture log;
    const auto discovery =
        std::make_shared<RecordingDiscovery>(std::make_shared<AvahiServiceDiscovery>());
    VPMainInterface interface(applicationCameraDrivers(), VPDriverRegistry{}, nullptr, discovery);
    ASSERT_NE(interface.indiServer(), nullptr);
    const int port = interface.indiServer()->listeningPort();
    VPApplicationDelegate(interface).applicationDidFinishLaunching();

    // Published, found by browsing, resolved: then dropped, never connected.
    // Its own service, by the name it is published under and its port.
    const auto publication = interface.indiServer()->service();
    ASSERT_NE(publication, nullptr);
    ASSERT_TRUE(environment.loop().runUntil(
        [&] { return discovery->resolved(publication->record().name, port); }, 60s));
    environment.loop().runPending();
    const auto rows = interface.indiController()->serverRows();
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [&](const INDIServerRow& row) {
        return row.port == std::to_string(port);
    }));
    EXPECT_EQ(interface.indiServer()->connectionCount(), 0u);
    // This program's own service is never connected to.
    EXPECT_FALSE(log.contains(":" + std::to_string(port) + " started"));
    interface.close();
    environment.drainBackground();
    environment.loop().runPending();
}
