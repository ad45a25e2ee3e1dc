#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "indi/discovery/AvahiServiceDiscovery.h"
#include "support/Log.h"
#include "tests/testsupport/TestEnvironment.h"

TEST(AvahiServiceDiscovery, WithoutADaemonItLogsOnceAndCarriesOn) {
    TestEnvironment environment;
    // A system bus that is not there.
    const std::string bus = "unix:path=" + (environment.folder() / "no-bus").string();
    ASSERT_EQ(::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1), 0);
    LogCapture log;
    bool anyEvent = false;
    {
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
        const auto publication = discovery.publish(service, {});
        EXPECT_EQ(publication->record().name, "VelmoPilot");
        EXPECT_EQ(publication->record().tcpPort(), 7624);
        environment.loop().runPending();
    }
    environment.loop().runPending();
    EXPECT_FALSE(anyEvent);
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.starts_with("Avahi is not available");
                            }),
              1)
        << ::testing::PrintToString(lines);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
