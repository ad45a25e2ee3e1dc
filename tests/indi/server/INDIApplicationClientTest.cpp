/*
 * Tests of the application client that sends new vectors to a device. The first test checks the
 * text it writes for each vector. The other two check how it finds the server: the client follows
 * service discovery for the service named exactly like its device, opens a connection once that
 * service resolves, sends only while open, and closes when the service is withdrawn. Discovery is
 * faked in one test and comes from a private live daemon in the other.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "indi/client/INDIApplicationClient.h"
#include "indi/discovery/AvahiServiceDiscovery.h"
#include "tests/indi/discovery/FakeServiceDiscovery.h"
#include "tests/indi/server/ServerTestSupport.h"
#include "tests/testsupport/PrivateAvahiDaemon.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;

TEST(INDIApplicationClient, WritesOneVectorWithItsMessageAndEscapedNames) {
    // With no items and no message, the vector is empty and has no message attribute.
    EXPECT_EQ(applicationNumberVectorText("D", "P", {}, std::nullopt),
              "<newNumberVector device='D' name='P'></newNumberVector>\n");
    // Quotes, ampersands and angle brackets in names and in the message become XML entities, and
    // -1e-7 is written as -1e-07.
    EXPECT_EQ(applicationNumberVectorText("A&B", "P'", {{"X<", 12.5}, {"Y", -1e-7}}, "go \"now\""),
              "<newNumberVector device='A&amp;B' name='P&apos;' message='go &quot;now&quot;'>"
              "<oneNumber name='X&lt;'>12.5</oneNumber><oneNumber name='Y'>-1e-07</oneNumber>"
              "</newNumberVector>\n");
    EXPECT_EQ(applicationSwitchVectorText("D", "GUIDE", {{"START", "On"}}, std::nullopt),
              "<newSwitchVector device='D' name='GUIDE'><oneSwitch name='START'>On</oneSwitch>"
              "</newSwitchVector>\n");
}

TEST(INDIApplicationClient, ConnectsToTheServiceOfItsNameAndSendsUntilItGoes) {
    TestEnvironment environment;
    FakeServiceDiscovery discovery;
    TestDeviceServer server(discovery);
    ASSERT_TRUE(server.init(TestDeviceServer::deviceName));
    INDIApplicationClient client(discovery, TestDeviceServer::deviceName);

    ServiceRecord service;
    service.name = TestDeviceServer::deviceName;
    service.type = "_indi._tcp";
    service.domain = "local.";
    ServiceRecord otherCase = service;
    // The name differs only in case, so the client never asks to resolve it.
    otherCase.name = "test device";
    discovery.announce(otherCase);
    environment.loop().runPending();
    EXPECT_EQ(discovery.resolutionsOf(otherCase.key()), 0u);
    EXPECT_FALSE(client.isOpened());
    EXPECT_FALSE(client.newSwitchVector("MODE", {{"B", "On"}}));

    discovery.announce(service);
    environment.loop().runPending();
    ServiceRecord resolved = service;
    resolved.address = "127.0.0.1";
    resolved.port = server.listeningPort();
    // Only the resolved record carries an address and port, and only then can the client open.
    ASSERT_TRUE(discovery.answer(resolved));
    environment.loop().runPending();
    ASSERT_TRUE(client.isOpened());

    RawClient observer(server.listeningPort());
    // The observer asks for every property and waits for the last definition, so the set vectors
    // that follow reach it.
    ASSERT_TRUE(observer.send("<getProperties version='1.7'/>"));
    ASSERT_TRUE(observer.waitFor("name='STATS'"));
    EXPECT_TRUE(client.newNumberVector("EXPOSURE", {{"SECONDS", 3.25}}, "from the client"));
    EXPECT_TRUE(client.newSwitchVector("MODE", {{"A", "Off"}, {"B", "On"}}));
    // The switch vector was sent after the number vector, so once its answer arrives both have
    // been handled.
    ASSERT_TRUE(observer.waitFor("<setSwitchVector"));
    EXPECT_EQ(server.valueOf("EXPOSURE", "SECONDS"), "3.25");
    EXPECT_EQ(server.valueOf("MODE", "A"), "Off");
    EXPECT_EQ(server.valueOf("MODE", "B"), "On");
    // The switch vector, sent without a message, is recorded as "-".
    EXPECT_EQ(server.messages(), (std::vector<std::string>{"from the client", "-"}));

    discovery.withdraw(service);
    environment.loop().runPending();
    EXPECT_FALSE(client.isOpened());
    EXPECT_FALSE(client.newNumberVector("EXPOSURE", {{"SECONDS", 1}}));
    // Only the observer stays connected, so the client closed its own connection.
    EXPECT_TRUE(eventually([&] { return server.connectionCount() == 1; }));
}

TEST(INDIApplicationClient, FindsTheServerThroughALiveDaemon) {
    const PrivateAvahiDaemon daemon;
    if (!daemon.ready()) {
        GTEST_SKIP() << daemon.whyNot();
    }
    TestEnvironment environment;
    AvahiServiceDiscovery discovery;
    TestDeviceServer server(discovery);
    // The device answers only to its own name; the service carries the same.
    ASSERT_TRUE(server.init(TestDeviceServer::deviceName));
    INDIApplicationClient client(discovery, TestDeviceServer::deviceName);
    // Real discovery can be slow, so up to 60 s are allowed.
    ASSERT_TRUE(environment.loop().runUntil([&] { return client.isOpened(); }, 60s));
    EXPECT_TRUE(client.newSwitchVector("MODE", {{"A", "Off"}, {"B", "On"}}, "live"));
    EXPECT_TRUE(eventually([&] { return server.valueOf("MODE", "B") == "On"; }));
    EXPECT_EQ(server.messages(), (std::vector<std::string>{"live"}));
}
