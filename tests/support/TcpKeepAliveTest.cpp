/*
 * Checks that TCP connections made three ways (blocking connectToHost, connectToHost with a
 * timeout, and a PXStream) come out with keep-alive on and the shared idle, interval, probe count
 * and user timeout, and that enableKeepAlive refuses a descriptor that is no TCP socket.
 * keepAliveOf reads the five options in a fixed order, so each socket can be compared with one
 * expected list.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "support/PXStream.h"
#include "support/TcpConnection.h"
#include "tests/testsupport/StreamPeers.h"

using namespace std::chrono_literals;

namespace {

// Keep-alive on, idle time, interval and probes of a socket.
std::vector<int> keepAliveOf(int socket) {
    std::vector<int> values;
    for (const auto& [level, option] :
         std::vector<std::pair<int, int>>{{SOL_SOCKET, SO_KEEPALIVE},
                                          {IPPROTO_TCP, TCP_KEEPIDLE},
                                          {IPPROTO_TCP, TCP_KEEPINTVL},
                                          {IPPROTO_TCP, TCP_KEEPCNT},
                                          {IPPROTO_TCP, TCP_USER_TIMEOUT}}) {
        // Starts at -1, which none of these options reads back as once set, so a value the call
        // left unwritten shows up as a mismatch.
        int value = -1;
        socklen_t size = sizeof value;
        ::getsockopt(socket, level, option, &value, &size);
        values.push_back(value);
    }
    return values;
}

}  // namespace

TEST(TcpKeepAlive, EveryConnectionMadeProbesItsPeerAndGivesUpWithinHalfAMinute) {
    LoopbackListener listener;
    ASSERT_TRUE(listener.listening());
    // TCP_USER_TIMEOUT is set in milliseconds, so 25000 is 25 seconds, within the half minute the
    // test's name asks for.
    const std::vector<int> expected = {1, static_cast<int>(keepAliveIdle.count()),
                                       static_cast<int>(keepAliveInterval.count()), keepAliveProbes,
                                       25000};
    const UniqueDescriptor blocking = connectToHost("127.0.0.1", listener.port());
    ASSERT_TRUE(blocking);
    EXPECT_EQ(keepAliveOf(blocking.get()), expected);
    const UniqueDescriptor bounded = connectToHost("127.0.0.1", listener.port(), 20s);
    ASSERT_TRUE(bounded);
    EXPECT_EQ(keepAliveOf(bounded.get()), expected);
    const auto stream = PXStream::initWithHost("127.0.0.1", listener.port(), 20s);
    ASSERT_TRUE(stream);
    EXPECT_EQ(keepAliveOf(stream->handle()), expected);

    // Not every descriptor is a TCP socket.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const UniqueDescriptor first(pair[0]);
    const UniqueDescriptor second(pair[1]);
    // A Unix stream socketpair has no TCP-level options, so enableKeepAlive returns false for it.
    EXPECT_FALSE(enableKeepAlive(first.get()));
}
