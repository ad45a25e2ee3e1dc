/*
 * Tests, through the settings of a TestEnvironment, how manual INDI servers are parsed, described
 * and kept. parseINDIPort reads the port field. manualINDIServer turns host text and a port into a
 * ServiceRecord. storeManualINDIServers and restoreManualINDIServers write and read numbered
 * indiName, indiDomain and indiPort keys. Restoring is also checked against settings written by
 * hand, to cover entries that are incomplete or out of range.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indi/client/INDIManualServers.h"
#include "support/Log.h"
#include "tests/testsupport/TestEnvironment.h"

// Empty, blank and zero fields (with "-0" counted as zero) give 7624. Surrounding spaces and a
// leading "+" are accepted. Anything that is not a whole number is refused, as is a value above
// 65535, one that overflows, or a negative one; a refusal comes back as nullopt.
TEST(INDIManualServers, PortFieldTakesAWholeNumberAndRefusesWhatIsNoTCPPort) {
    const struct {
        const char* text;
        std::optional<int> port;
    } cases[] = {
        {"", 7624},
        {"  ", 7624},
        {"0", 7624},
        {"-0", 7624},
        {"7000", 7000},
        {" 7000 ", 7000},
        {"+80", 80},
        {"abc", std::nullopt},
        {" 12abc", std::nullopt},
        {"7.5", std::nullopt},
        {"-", std::nullopt},
        {"65535", 65535},
        {"65536", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-5", std::nullopt},
    };
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(parseINDIPort(text), port) << '"' << text << '"';
    }
}

// The name is the text before the first dot, and the domain is the rest with a dot appended. Text
// with no dot gets the domain "local.", and its host gains ".local", except for "localhost".
// "box." keeps its trailing dot and gets the domain ".".
TEST(INDIManualServers, HostTextGivesNameDomainAndTheHostConnectedTo) {
    const struct {
        const char* text;
        const char* name;
        const char* domain;
        const char* host;
    } cases[] = {
        {"localhost", "localhost", "local.", "localhost"},
        {"observatory", "observatory", "local.", "observatory.local"},
        {"192.168.1.5", "192", "168.1.5.", "192.168.1.5"},
        {"indi.example.org", "indi", "example.org.", "indi.example.org"},
        {"box.", "box", ".", "box."},
    };
    for (const auto& [text, name, domain, host] : cases) {
        SCOPED_TRACE(text);
        const ServiceRecord record = manualINDIServer(text, 7000);
        EXPECT_EQ(record.name, name);
        EXPECT_EQ(record.domain, domain);
        EXPECT_EQ(record.type, "_indi._tcp");
        // The test expects a manual server's record to hold its port negated: 7000 is stored as
        // -7000.
        EXPECT_EQ(record.port, -7000);
        EXPECT_EQ(record.host(), host);
        EXPECT_EQ(record.connectHost(), host);
    }
}

// Ten servers are stored under indices 1 to 10, and restoring them gives the same keys and ports
// in the same order.
TEST(INDIManualServers, TenServersRoundTripAndStaleIndicesGo) {
    TestEnvironment environment;
    Settings& settings = environment.settings();
    std::vector<ServiceRecord> servers;
    for (int index = 1; index <= 10; ++index) {
        servers.push_back(
            manualINDIServer("host" + std::to_string(index) + ".example.org", 7000 + index));
    }
    storeManualINDIServers(settings, servers);
    EXPECT_EQ(settings.stringForKey("indiName10", ""), "host10");
    EXPECT_EQ(settings.stringForKey("indiDomain10", ""), "example.org.");
    EXPECT_EQ(settings.integerForKey("indiPort10", 0), 7010);
    const auto restored = restoreManualINDIServers(settings);
    ASSERT_EQ(restored.size(), 10u);
    for (size_t index = 0; index < servers.size(); ++index) {
        EXPECT_EQ(restored[index].key(), servers[index].key());
        EXPECT_EQ(restored[index].port, servers[index].port);
    }

    // Storing a single server must remove the keys of indices 2 to 10; otherwise a later restore
    // would bring the old servers back.
    storeManualINDIServers(settings, {servers[0]});
    EXPECT_EQ(restoreManualINDIServers(settings).size(), 1u);
    for (const char* key : {"indiName2", "indiDomain9", "indiPort10", "indiName10"}) {
        EXPECT_FALSE(settings.hasKey(key)) << key;
    }
}

// Index 2 is missing entirely, index 3 has no domain, and index 5's port is 2^40. Only indices 1
// and 4 come back, which shows that restoring carries on past a gap. Index 1 has no port, so it
// gets 7624, stored negated.
TEST(INDIManualServers, IncompleteOrBadIndicesAreSkippedAndAMissingPortIs7624) {
    TestEnvironment environment;
    Settings& settings = environment.settings();
    settings.setString("indiName1", "first");
    settings.setString("indiDomain1", "local.");
    settings.setString("indiName3", "nodomain");
    settings.setString("indiName4", "fourth");
    settings.setString("indiDomain4", "local.");
    settings.setInteger("indiPort4", 7100);
    settings.setString("indiName5", "toolarge");
    settings.setString("indiDomain5", "local.");
    settings.setInteger("indiPort5", int64_t{1} << 40);
    LogCapture log;
    const auto restored = restoreManualINDIServers(settings);
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0].host(), "first.local");
    EXPECT_EQ(restored[0].port, -7624);
    EXPECT_EQ(restored[1].host(), "fourth.local");
    EXPECT_EQ(restored[1].port, -7100);
    EXPECT_TRUE(log.contains("INDI server 5 skipped: port 1099511627776 is not a TCP port"));
}
