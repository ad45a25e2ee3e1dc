/*
 * Checks the Avahi-backed discovery in two ways. In the first, the system bus points at a socket
 * path that does not exist: browse, resolve and publish must then raise no events and log that
 * Avahi is unavailable exactly once. In the second, against a private Avahi daemon, two
 * publications of one name must both succeed under different names, be found by browsing, and
 * resolve to the loopback address. The live test is skipped, with the daemon's reason, when that
 * daemon is not ready.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "indi/discovery/AvahiServiceDiscovery.h"
#include "support/Log.h"
#include "tests/testsupport/PrivateAvahiDaemon.h"
#include "tests/testsupport/TestEnvironment.h"

// A suite of its own: the suites run in processes of their own, and the D-Bus
// library reads the system bus address once per process, so this test's missing
// bus must not be the one the live daemon's tests get.
TEST(AvahiWithoutADaemon, ItLogsOnceAndCarriesOn) {
    TestEnvironment environment;
    // A system bus that is not there.
    const std::string bus = "unix:path=" + (environment.folder() / "no-bus").string();
    // Overwrite flag 1 replaces any bus address inherited from the environment; the variable is
    // unset again at the end of the test.
    ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1), 0);
    LogCapture log;
    bool anyEvent = false;
    {
        // The inner scope destroys every handle and the discovery object before the last queue run
        // and the log check.
        AvahiServiceDiscovery discovery;
        ServiceDiscovery::BrowseEvents events;
        events.found = [&](const ServiceRecord&) { anyEvent = true; };
        events.removed = events.found;
        const auto browse = discovery.browse("_indi._tcp", "", events);
        ServiceRecord service;
        service.name = "VelmoPilot";
        service.type = "_indi._tcp";
        service.domain = "local.";
        service.port = 7624;
        const auto resolution =
            discovery.resolve(service, [&](const ServiceRecord&) { anyEvent = true; });
        // Even with no daemon, publishing still hands back a publication that carries the
        // requested name and port.
        const auto publication = discovery.publish(service, {});
        EXPECT_EQ(publication->record().name, "VelmoPilot");
        EXPECT_EQ(publication->record().tcpPort(), 7624);
        environment.loop().runPending();
    }
    // A second run after the handles are gone also catches anything queued while they were being
    // torn down.
    environment.loop().runPending();
    EXPECT_FALSE(anyEvent);
    const auto lines = log.lines();
    // One line for three operations: the message must not repeat for each browse, resolve or
    // publish.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.starts_with("Avahi is not available");
                            }),
              1)
        << ::testing::PrintToString(lines);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(AvahiServiceDiscovery, PublishedServicesAreFoundResolvedAndRenamedOnACollision) {
    const PrivateAvahiDaemon daemon;
    if (!daemon.ready()) {
        GTEST_SKIP() << daemon.whyNot();
    }
    TestEnvironment environment;
    AvahiServiceDiscovery discovery;
    // The process id keeps names from concurrent test runs on this host apart.
    const std::string name = "vp-test-" + std::to_string(::getpid());
    ServiceRecord service;
    service.name = name;
    service.type = "_indi._tcp";
    service.port = 40123;

    std::vector<std::string> published;
    ServiceDiscovery::PublishEvents events;
    events.published = [&](const std::string& as) { published.push_back(as); };
    events.failed = [](const std::string& reason) { ADD_FAILURE() << reason; };
    const auto first = discovery.publish(service, events);
    // Another server of the same name on this computer.
    ServiceRecord other = service;
    other.port = 40124;
    // Same name on a different port is a collision, so one of the two must end up published under
    // another name.
    const auto second = discovery.publish(other, events);
    ASSERT_TRUE(environment.loop().runUntil([&] { return published.size() == 2; },
                                            std::chrono::seconds(30)));
    EXPECT_NE(first->record().name, second->record().name);
    // Only the original name is checked; the form of the renamed one is left to Avahi.
    EXPECT_TRUE(std::find(published.begin(), published.end(), name) != published.end());

    std::map<std::string, ServiceRecord> found;
    ServiceDiscovery::BrowseEvents browseEvents;
    browseEvents.found = [&](const ServiceRecord& record) {
        // The prefix keeps unrelated services on the network out while still counting the renamed
        // one, which begins with the same name.
        if (record.name.starts_with(name)) {
            found[record.name] = record;
        }
    };
    const auto browse = discovery.browse("_indi._tcp", "", browseEvents);
    ASSERT_TRUE(
        environment.loop().runUntil([&] { return found.size() == 2; }, std::chrono::seconds(30)));
    ASSERT_TRUE(found.contains(name));
    EXPECT_EQ(found[name].domain, "local.");

    std::optional<ServiceRecord> resolved;
    const auto resolution =
        discovery.resolve(found[name], [&](const ServiceRecord& record) { resolved = record; });
    ASSERT_TRUE(environment.loop().runUntil([&] { return resolved.has_value(); },
                                            std::chrono::seconds(30)));
    EXPECT_EQ(resolved->port, 40123);
    // The service is published on this host, so resolving yields the loopback address and marks
    // the record local.
    EXPECT_EQ(resolved->address, "127.0.0.1");
    EXPECT_TRUE(resolved->local);
    EXPECT_FALSE(resolved->hostName.empty());
}
