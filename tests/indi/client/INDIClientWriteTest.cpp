#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "indi/client/INDIClient.h"
#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDINewVector.h"
#include "support/PXStream.h"
#include "tests/indi/client/ScriptedConnection.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;

TEST(INDIClientWrites, MessagesFromSeveralThreadsReachTheServerWhole) {
    TestEnvironment environment;
    ScriptedConnection connection;
    connection.send("<defTextVector device='D' name='T' group='G' state='Idle' perm='rw'/>");
    ASSERT_TRUE(connection.delegate().waitFor(
        [](const std::vector<std::string>& events) {
            return !events.empty() && events.back() == "defined property T";
        },
        60s));
    // The device's announcement first.
    const std::string announcement = newSwitchVectorText("D", "DEBUG", {{"DISABLE", true}});
    ASSERT_EQ(connection.receive(announcement.size()), announcement);
    const auto device = connection.delegate().devices().at(0);

    // Messages larger than a socket buffer, so that each takes several writes;
    // all of them together stay within what may wait for a server.
    constexpr int threads = 3;
    constexpr int messagesPerThread = 4;
    std::vector<std::string> messages;
    for (int thread = 0; thread < threads; ++thread) {
        messages.push_back(newTextVectorText(
            "D", "T", {{"V", std::string(256 << 10, static_cast<char>('a' + thread))}}));
    }
    std::vector<std::jthread> senders;
    for (int thread = 0; thread < threads; ++thread) {
        senders.emplace_back([&, thread] {
            for (int message = 0; message < messagesPerThread; ++message) {
                device->newTextVector("T", {{"V", std::string(256 << 10, 'a' + thread)}});
            }
        });
    }
    const size_t total = messages[0].size() * threads * messagesPerThread;
    const std::string received = receiveBytes(connection.serverSocket(), total, 120s);
    senders.clear();
    ASSERT_EQ(received.size(), total);
    std::vector<int> counts(threads, 0);
    for (size_t position = 0; position < received.size();) {
        int matched = -1;
        for (int thread = 0; thread < threads; ++thread) {
            if (received.compare(position, messages[thread].size(), messages[thread]) == 0) {
                matched = thread;
            }
        }
        ASSERT_GE(matched, 0) << "a message broken at byte " << position;
        ++counts[matched];
        position += messages[matched].size();
    }
    EXPECT_EQ(counts, std::vector<int>(threads, messagesPerThread));
}

TEST(INDIClientWrites, SmallMessagesLeaveATCPConnectionAtOnce) {
    TestEnvironment environment;
    LoopbackPeer server([](PeerConnection& connection) { connection.holdOpen(); });
    auto stream = PXStream::initWithHost("127.0.0.1", server.port());
    ASSERT_TRUE(stream);
    const int descriptor = stream->handle();
    const auto client =
        std::make_shared<INDIClient>(std::make_shared<FakeINDIController>(), "127.0.0.1",
                                     server.port(), std::move(stream), true);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(::getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
}
