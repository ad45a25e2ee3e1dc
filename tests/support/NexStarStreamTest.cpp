/*
 * Tests NexStarStream over a pseudo-terminal and a TCP loopback peer. Each exchange writes its
 * command bytes, reads the reply up to '#', and logs one line that names the call and its result.
 * A second test runs commands from two threads on one stream and checks that each thread gets back
 * only its own replies, so whole exchanges never overlap.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/Log.h"
#include "support/NexStarStream.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;

TEST(NexStarStream, ExchangesAreWrittenInOrderAndLogged) {
    TestEnvironment environment;
    environment.settings().setInteger("serialTimeout", 1);
    PseudoTerminal terminal;
    const auto stream = NexStarStream::initWithTTY(terminal.devicePath());
    ASSERT_TRUE(stream);
    // The capture starts after the stream is opened, so the expected lines hold only the exchanges
    // below.
    LogCapture log;

    ASSERT_TRUE(terminal.sendAhead("x#"));
    EXPECT_EQ(stream->command("Kx"), "x");
    EXPECT_EQ(terminal.receive(2), "Kx");

    ASSERT_TRUE(terminal.sendAhead("ok#"));
    // Each value is written as its low byte, so 0x1ff goes out as 0xff, while the log line shows
    // the values as given, 511 included.
    EXPECT_EQ(stream->commandBytes({80, 4, 16, 0x1ff}), "ok");
    EXPECT_EQ(terminal.receive(4), "\x50\x04\x10\xff");

    ASSERT_TRUE(terminal.sendAhead("\x01\xff#"));
    // The reply comes back as unsigned byte values, so 0xff reads as 255, and the '#' is dropped.
    EXPECT_EQ(stream->commandASCII("V"), (std::vector<uint8_t>{1, 255}));

    ASSERT_TRUE(terminal.sendAhead("stale#ab"));
    EXPECT_EQ(stream->flush(), "stale");
    EXPECT_EQ(stream->read(2), "ab");
    terminal.hangUp();
    // A read after hangUp gives nullopt, which the log shows as "(null)".
    EXPECT_EQ(stream->read(1), std::nullopt);

    // The commandBytes and flush lines carry no "NX:" prefix while the others do; the list pins
    // each form down exactly.
    const std::vector<std::string> expected = {
        "NX:command('Kx')->'x'",
        "commandBytes('(80, 4, 16, 511)')->'ok'",
        "NX:commandASCII('V')->(1, 255)",
        "flush()->'stale'",
        "NX:read(2)->ab",
        "NX:read(1)->(null)",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST(NexStarStream, ConcurrentCommandsNeverInterleave) {
    TestEnvironment environment;
    // A wait per byte far longer than the peer's pauses, however busy the machine.
    environment.settings().setInteger("serialTimeout", 60);
    constexpr int commandsPerThread = 5;
    // Each one-byte command is answered with "reply-" and that byte, trickled 2 ms per byte, so a
    // command written in the middle of another reply would get the wrong text. An empty receive
    // means the connection has closed, and the peer stops.
    LoopbackPeer peer([](PeerConnection& peer) {
        for (int index = 0; index < 2 * commandsPerThread; ++index) {
            const std::string command = peer.receive(1);
            if (command.empty()) {
                return;
            }
            peer.trickle("reply-" + command + "#", 2ms);
        }
    });
    const auto stream = NexStarStream::initWithHost("127.0.0.1", peer.port());
    ASSERT_TRUE(stream);

    std::vector<std::string> repliesA;
    std::vector<std::string> repliesB;
    {
        // Both threads share one stream, and each pushes only into its own vector, so the vectors
        // need no lock.
        TestThread a([&] {
            for (int index = 0; index < commandsPerThread; ++index) {
                repliesA.push_back(stream->command("A"));
            }
        });
        TestThread b([&] {
            for (int index = 0; index < commandsPerThread; ++index) {
                repliesB.push_back(stream->command("B"));
            }
        });
        a.join("the commands of one thread did not return");
        b.join("the commands of the other thread did not return");
    }
    EXPECT_EQ(repliesA, std::vector<std::string>(commandsPerThread, "reply-A"));
    EXPECT_EQ(repliesB, std::vector<std::string>(commandsPerThread, "reply-B"));
}
