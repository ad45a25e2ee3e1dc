/*
 * Tests LXStream's exchanges over a TCP loopback peer and a pseudo-terminal. A command is written
 * whole and its reply is read up to '#' with the terminator dropped, command1 takes a single byte
 * with no terminator, and flush drains pending input without writing anything. The first two tests
 * set serialTimeout in the settings before the stream is opened.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "support/LXStream.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;

TEST(LXStream, CommandWritesTheCommandAndJoinsATrickledReply) {
    TestEnvironment environment;
    // A wait per byte far longer than the peer's pauses, however busy the machine.
    environment.settings().setInteger("serialTimeout", 60);
    std::string command;
    // The peer reads exactly the four bytes of ":GD#" and then sends the reply one byte every 50
    // ms, so the stream has to join many small reads into one reply; holdOpen keeps the connection
    // up so that no end of stream cuts the reply short.
    LoopbackPeer peer([&](PeerConnection& peer) {
        command = peer.receive(4);
        peer.trickle("+12:34:56#", 50ms);
        peer.holdOpen();
    });
    const auto stream = LXStream::initWithHost("127.0.0.1", peer.port());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->lock(), "lock");
    // The trailing '#' is dropped: "+12:34:56#" comes back as "+12:34:56".
    EXPECT_EQ(stream->command(":GD#"), "+12:34:56");
    EXPECT_EQ(command, ":GD#");
}

TEST(LXStream, CommandOneReadsASingleUnterminatedByte) {
    TestEnvironment environment;
    environment.settings().setInteger("serialTimeout", 1);
    PseudoTerminal terminal;
    const auto stream = LXStream::initWithTTY(terminal.devicePath());
    ASSERT_TRUE(stream);
    // Three bytes are waiting before the command, and command1 takes only "P"; read(2) then finds
    // "ab", so command1 reads no further than its one byte.
    ASSERT_TRUE(terminal.sendAhead("Pab"));
    EXPECT_EQ(stream->command1("\x06"), "P");
    EXPECT_EQ(terminal.receive(1), "\x06");
    EXPECT_EQ(stream->read(2), "ab");
    terminal.hangUp();
    EXPECT_EQ(stream->command1("\x06"), std::nullopt);
}

TEST(LXStream, FlushDrainsUpToTheTerminatorOrUntilTheLineStaysQuiet) {
    TestEnvironment environment;
    PseudoTerminal terminal;
    const auto stream = LXStream::initWithTTY(terminal.devicePath());
    ASSERT_TRUE(stream);

    ASSERT_TRUE(terminal.sendAhead("stale#next"));
    // The first flush stops at '#' and returns the text before it, without the terminator, leaving
    // "next" unread.
    EXPECT_EQ(stream->flush(50000), "stale");

    // "next" is still pending: it is drained and then the quiet time runs out.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stream->flush(50000), "");
    // The wait of at least 50 ms matches the 50000 passed to flush, read as microseconds of quiet.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_FALSE(stream->waitu(0));
    // An empty result within 100 ms shows that neither flush wrote anything to the device.
    EXPECT_EQ(terminal.receive(1, 100ms), "") << "flush writes nothing";
}
