/*
 * Checks how an INDI client's writes reach its server over a socket. The first test has three
 * threads each send twenty large text vectors through one device while a reader drains the server
 * end; a shared byte count keeps the senders from getting far ahead of the reader. It then checks
 * that every message arrived unbroken and in full. The second test checks that the client's TCP
 * socket has Nagle's algorithm turned off. The third drives an INDISendQueue against a closed, a
 * shut-down and a non-reading peer and checks which of them logs a line.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "indi/client/INDIClient.h"
#include "indi/client/INDISendQueue.h"
#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDINewVector.h"
#include "support/Log.h"
#include "support/PXStream.h"
#include "support/UniqueDescriptor.h"
#include "tests/indi/client/ScriptedConnection.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;

TEST(INDIClientWrites, MessagesFromSeveralThreadsReachTheServerWhole) {
    TestEnvironment environment;
    ScriptedConnection connection;
    connection.send("<defTextVector device='D' name='T' group='G' state='Idle' perm='rw'/>");
    // The device only exists once its definition has been parsed, so the test waits for that event
    // before asking for it.
    ASSERT_TRUE(connection.delegate().waitFor(
        [](const std::vector<std::string>& events) {
            return !events.empty() && events.back() == "defined property T";
        },
        60s));
    // The device's announcement first.
    const std::string announcement = newSwitchVectorText("D", "DEBUG", {{"DISABLE", true}});
    // Reading exactly the announcement's length leaves the reader below starting on a message
    // boundary.
    ASSERT_EQ(connection.receive(announcement.size()), announcement);
    const auto device = connection.delegate().devices().at(0);

    // Messages larger than a socket buffer, so that each takes several writes,
    // and together several times what may wait for a server: a reader takes
    // them as they come, and a sender hands a message over only while what the
    // reader has yet to take leaves room for it, as a server that reads keeps
    // the queue short. No write waits for the reader.
    constexpr int threads = 3;
    constexpr int messagesPerThread = 20;
    // 2 << 20 is 2 MiB. Each message carries 256 KiB of value plus markup, so at most seven can be
    // counted in flight at once.
    constexpr size_t inFlightBound = size_t{2} << 20;
    std::vector<std::string> messages;
    for (int thread = 0; thread < threads; ++thread) {
        messages.push_back(newTextVectorText(
            "D", "T", {{"V", std::string(256 << 10, static_cast<char>('a' + thread))}}));
    }
    // All messages have the same length because they differ only in the fill character: 3 threads
    // × 20 messages of that size.
    const size_t total = messages[0].size() * threads * messagesPerThread;
    std::mutex flowMutex;
    std::condition_variable flowChanged;
    size_t inFlight = 0;
    bool readerDone = false;
    std::string received;
    TestThread reader([&] {
        std::vector<char> buffer(64 << 10);
        while (received.size() < total) {
            pollfd wait{connection.serverSocket(), POLLIN, 0};
            // A 60 s silence or a poll error ends the loop early; `received` then falls short and
            // the size assertion fails.
            if (::poll(&wait, 1, 60000) <= 0) {
                break;
            }
            // Asking for no more than is still expected keeps the reader from taking bytes beyond
            // the sixty messages.
            const ssize_t count = ::recv(connection.serverSocket(), buffer.data(),
                                         std::min(buffer.size(), total - received.size()), 0);
            if (count <= 0) {
                break;
            }
            received.append(buffer.data(), static_cast<size_t>(count));
            const std::lock_guard lock(flowMutex);
            // Clamped at zero so the unsigned count can never wrap.
            inFlight -= std::min(inFlight, static_cast<size_t>(count));
            flowChanged.notify_all();
        }
        const std::lock_guard lock(flowMutex);
        readerDone = true;
        flowChanged.notify_all();
    });
    std::vector<TestThread> senders;
    for (int thread = 0; thread < threads; ++thread) {
        senders.emplace_back([&, thread] {
            for (int message = 0; message < messagesPerThread; ++message) {
                {
                    std::unique_lock lock(flowMutex);
                    // A timeout, or a reader that has already stopped, ends this sender early; the
                    // final checks then report the shortfall.
                    if (!flowChanged.wait_for(lock, 60s,
                                              [&] {
                                                  return readerDone ||
                                                         inFlight + messages[thread].size() <=
                                                             inFlightBound;
                                              }) ||
                        readerDone) {
                        return;
                    }
                    // Reserving before the write means each byte the reader subtracts was already
                    // added.
                    inFlight += messages[thread].size();
                }
                // Builds the same value as `messages[thread]`, so the wire bytes should equal that
                // text exactly.
                device->newTextVector("T", {{"V", std::string(256 << 10, 'a' + thread)}});
            }
        });
    }
    for (TestThread& sender : senders) {
        // Senders are joined first: the reader only finishes once every sender's bytes have
        // arrived.
        sender.join("a sender did not return");
    }
    reader.join("the reader did not end");
    ASSERT_EQ(received.size(), total);
    std::vector<int> counts(threads, 0);
    // Walks the stream one message at a time. Since the fill characters differ, at most one
    // thread's text can match at each position.
    for (size_t position = 0; position < received.size();) {
        int matched = -1;
        for (int thread = 0; thread < threads; ++thread) {
            if (received.compare(position, messages[thread].size(), messages[thread]) == 0) {
                matched = thread;
            }
        }
        // No match means bytes of two messages were interleaved at that point.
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
    // Taken before the stream is moved into the client.
    const int descriptor = stream->handle();
    const auto client =
        std::make_shared<INDIClient>(std::make_shared<FakeINDIController>(), "127.0.0.1",
                                     server.port(), std::move(stream), true);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    // The client is expected to have set TCP_NODELAY while taking over the stream.
    ASSERT_EQ(::getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
}

// A write that finds the connection closed, by the server or by this side, is
// no error: the queue stops without a line (the parse reports the end). A
// server that does not read what is sent to it is one, and says so.
TEST(INDISendQueue, AClosedConnectionStopsItWithoutAnErrorLine) {
    enum class End { closedByServer, shutDownHere, notReading };
    const struct {
        const char* name;
        End end;
        std::vector<std::string> lines;
    } cases[] = {
        {"closed by the server", End::closedByServer, {}},
        {"shut down here", End::shutDownHere, {}},
        {"more than may wait",
         End::notReading,
         {"INDI server server:7624 does not read what is sent to it: connection dropped"}},
    };
    const std::string text = "<getProperties version='1.7'/>";
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        LogCapture log;
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        UniqueDescriptor server(ends[0]);
        const UniqueDescriptor client(ends[1]);
        INDISendQueue::Limits limits;
        if (each.end == End::closedByServer) {
            // Closing the peer before the queue exists makes its first write find the other end
            // gone.
            server.reset();
        } else if (each.end == End::shutDownHere) {
            ::shutdown(client.get(), SHUT_RDWR);
        } else {
            // One byte less than the text, so the very first push does not fit.
            limits.queuedBytes = text.size() - 1;
        }
        INDISendQueue queue(client.get(), "server:7624", limits);
        // The push itself succeeds whenever the text fits; the closed cases only fail once the
        // write is attempted.
        EXPECT_EQ(queue.push(text), each.end != End::notReading);
        // Failure may come after push returns, so it is polled for.
        EXPECT_TRUE(eventually([&] { return queue.failed(); }));
        EXPECT_EQ(log.lines(), each.lines);
    }
}
