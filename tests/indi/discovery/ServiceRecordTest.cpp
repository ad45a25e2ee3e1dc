/*
 * Tests the rules of ServiceRecord (the domain form, which host is used, and the identity key),
 * and the check that tells whether a resolved service is one this process publishes itself.
 */
#include <gtest/gtest.h>

#include "indi/discovery/LocalServices.h"
#include "indi/discovery/ServiceRecord.h"
#include "tests/indi/discovery/FakeServiceDiscovery.h"

TEST(ServiceRecord, DomainsEndWithADotAndTheHostComesFromResolutionOrTheName) {
    EXPECT_EQ(normalizedDomain("local"), "local.");
    EXPECT_EQ(normalizedDomain("local."), "local.");
    // An empty domain gets no dot added.
    EXPECT_EQ(normalizedDomain(""), "");

    ServiceRecord record;
    record.name = "Box";
    record.type = "_indi._tcp";
    record.domain = "local.";
    // With no resolved host name, the host is built from the name plus the domain without its
    // final dot.
    EXPECT_EQ(record.host(), "Box.local");
    EXPECT_EQ(record.connectHost(), "Box.local");
    record.hostName = "box.local";
    EXPECT_EQ(record.host(), "box.local");
    record.address = "192.168.1.5";
    EXPECT_EQ(record.host(), "box.local");
    // Once an address is known it wins for connecting, while host() keeps the host name.
    EXPECT_EQ(record.connectHost(), "192.168.1.5");

    // A browsed service is the same service whatever its port; servers added
    // by hand on one host differ by port.
    ServiceRecord moved = record;
    moved.port = 9999;
    EXPECT_EQ(moved.key(), record.key());
    ServiceRecord manual = record;
    // Negative ports enter the key, unlike the positive port above, and tcpPort turns -7625 into
    // 7625.
    manual.port = -7624;
    ServiceRecord other = record;
    other.port = -7625;
    EXPECT_NE(manual.key(), other.key());
    EXPECT_NE(manual.key(), record.key());
    EXPECT_EQ(other.tcpPort(), 7625);
}

TEST(LocalServices, OwnServiceNeedsOurPortInLocalAndOurHostOrName) {
    FakeServiceDiscovery discovery;
    ServiceRecord published;
    published.name = "VelmoPilot";
    published.type = "_indi._tcp";
    published.port = 40001;
    auto publication = discovery.publish(published, {});
    addLocalService(publication);
    ASSERT_FALSE(localServices().empty());
    EXPECT_EQ(localServices().back().name, "VelmoPilot");

    // Every case that counts as our own has domain local. and port 40001; given those, either the
    // local flag or the published name is enough, as the first two rows show.
    const struct {
        const char* name;
        const char* domain;
        int64_t port;
        bool local;
        bool own;
    } cases[] = {
        {"Anything", "local.", 40001, true, true},
        {"VelmoPilot", "local.", 40001, false, true},
        {"Stranger", "local.", 40001, false, false},
        {"VelmoPilot", "example.org.", 40001, true, false},
        {"VelmoPilot", "local.", 40002, true, false},
    };
    for (const auto& [name, domain, port, local, own] : cases) {
        ServiceRecord resolved;
        resolved.name = name;
        resolved.type = "_indi._tcp";
        resolved.domain = domain;
        resolved.port = port;
        resolved.local = local;
        EXPECT_EQ(isOwnService(resolved), own) << name << " " << domain << " " << port;
    }

    // A publication counts only while it lives.
    publication.reset();
    ServiceRecord resolved = published;
    resolved.domain = "local.";
    resolved.local = true;
    EXPECT_FALSE(isOwnService(resolved));
}
